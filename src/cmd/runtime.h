// What every command shares: the caller session, the configuration, the
// client for the configured mode, and the mapping of failures to exit codes.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/error.h"
#include "cmd/secret_client.h"
#include "config/config.h"
#include "protocol/messages.h"
#include "session/session.h"

namespace vestrane::cmd {

using ClientPtr = std::unique_ptr<secretClient>;
using OptionalConfig = std::optional<config::Config>;

// Replaceable hooks; the program only ever uses the defaults.
extern std::function<base::Result<OptionalConfig>()> loadConfigFunc;
extern std::function<base::Result<ClientPtr>(const session::Session&)> openClientFunc;
extern std::function<base::Result<protocol::HandshakeAckMessage>(const std::string&, const session::Session&)>
    connectStatusFunc;

// The caller session with --name and the agent credential applied. Fails
// only when the random source cannot give a session ID.
base::Result<session::Session> newSession();
base::Result<OptionalConfig> loadCLIConfig();
base::Result<ClientPtr> openSecretClient(const session::Session& session);
base::Result<std::string> effectiveBackendURL(const OptionalConfig& cfg);
base::Result<ClientPtr> openLocalClient(const session::Session& session, const std::string& socketPath);

struct LocalStatus {
    protocol::HandshakeAckMessage ack;
    std::string socketPath;
};
// On failure, the error comes with the last socket path tried.
std::pair<base::Result<LocalStatus>, std::string> openLocalStatus(const session::Session& session,
                                                                  const std::string& socketPath);

int handleClientError(const base::Error* err);
int handleProtocolError(const protocol::ProtocolError& perr);

// Builds the session and opens the client, printing the failure; returns the
// exit code to use on failure (4 turned into 3) in `code`.
base::Result<ClientPtr> openClientForCommand(int& code);

// The exit code of a finished request, after printing its transport error or
// its error record; -1 when the result is a success to be printed.
int reportFailure(const base::Error& err);
template <class R>
int checkResult(const base::Result<R>& r) {
    if (!r) return reportFailure(r.error());
    if (const auto* perr = protocol::resultError(*r)) return handleProtocolError(*perr);
    return -1;
}

}  // namespace vestrane::cmd
