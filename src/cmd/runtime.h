// What every command shares: the caller session, the configuration, the way
// a command runs with its client, and the mapping of failures to exit codes.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/error.h"
#include "cmd/cmd.h"
#include "config/config.h"
#include "output/formatter.h"
#include "protocol/messages.h"
#include "protocol/secret_client.h"
#include "session/session.h"

namespace vestrane::cmd {

using ClientPtr = std::unique_ptr<protocol::SecretClient>;
using OptionalConfig = std::optional<config::Config>;

// Replaceable hooks through which the commands load the configuration, open
// their client and probe the local app; the program only ever uses the
// defaults, tests replace them.
extern std::function<base::Result<OptionalConfig>()> loadConfigFunc;
extern std::function<base::Result<ClientPtr>(const session::Session&)> openClientFunc;
extern std::function<base::Result<protocol::HandshakeAckMessage>(const std::string&, const session::Session&)>
    connectStatusFunc;

// The caller session with --name and the agent credential applied. Fails
// only when the random source cannot give a session ID.
base::Result<session::Session> newSession();

// The configuration, or none when there is no file.
base::Result<OptionalConfig> loadCLIConfig();

// The exit code for a failed exchange (or 0 for none): 1 for the relay's
// denial, expiry and time-out, 4 for everything else. Prints nothing.
ExitCode handleClientError(const base::Error* err);
// Prints the app's error record and maps its code: 2 not found, 1 denied or
// timed out, 4 anything else.
ExitCode handleProtocolError(const protocol::ProtocolError& perr);
// Prints "Error: <text>" and maps the error with handleClientError.
ExitCode reportFailure(const base::Error& err);

// Builds the session, opens the client through openClientFunc, runs `body`
// with it and closes it. A client that cannot be opened is reported here:
// exit 3 (the app is not there), except for the relay's own outcomes and a
// broken installation (4).
ExitCode withClient(const std::function<ExitCode(protocol::SecretClient&)>& body);

// The end of a request: a failed exchange or an error record is printed and
// mapped; a successful result goes to `onSuccess`, whose code is returned.
template <class R, class OnSuccess>
ExitCode finish(const base::Result<R>& r, OnSuccess&& onSuccess) {
    if (!r) return reportFailure(r.error());
    if (const auto* perr = protocol::resultError(*r)) return handleProtocolError(*perr);
    return onSuccess(*r);
}

// Shows a result: `value` as indented JSON with --json, otherwise through
// the text printer `text`.
template <class T, class Text>
ExitCode show(const T& value, Text&& text) {
    if (flagJSON) {
        (void)output::PrintJSON(output::Stdout(), value);
    } else {
        text();
    }
    return ExitCode::Success;
}

}  // namespace vestrane::cmd
