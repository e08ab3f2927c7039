// Which app this run talks to, decided in one place, and the client for it:
// the local socket, or the relay. A program without the relay transport
// hands a remote run over to vestrane-remote here.
#pragma once

#include <string>

#include "base/error.h"
#include "cmd/runtime.h"
#include "protocol/messages.h"
#include "session/session.h"

namespace vestrane::cmd {

enum class Mode { Local, Remote };

// Where the choice of target came from.
enum class Source { Flag, Saved, Default };

struct Target {
    Mode mode = Mode::Local;
    Source source = Source::Default;
    std::string socketPath;  // Local: the socket to dial
    std::string backendURL;  // Remote: see BackendURLForm
    std::string vaultID;     // Remote
};

enum class BackendURLForm {
    InForce,  // from --backend, VESTRANE_BACKEND or the file, normalised; may fail
    AsSaved,  // the text of the file, as `status` reports it; cannot fail
};

// The target of this run: --socket-path, then the saved mode, then the
// default socket ($VESTRANE_SOCK, or the app's socket under the home
// directory). `cfg` is the loaded configuration, none without a file.
base::Result<Target> resolveTarget(const OptionalConfig& cfg, BackendURLForm form = BackendURLForm::InForce);

// The backend URL in force: --backend, else a non-empty VESTRANE_BACKEND,
// else the configuration's; normalised ("backend URL is required" when none).
base::Result<std::string> effectiveBackendURL(const OptionalConfig& cfg);

// The default of openClientFunc: refuses without an agent credential, loads
// the configuration through loadConfigFunc and opens the client for the
// resolved target.
base::Result<ClientPtr> openSecretClient(const session::Session& session);

// For a command that reads input (standard input, a template, an env file)
// before it opens its client: a remote run is handed to vestrane-remote now,
// while the input is still unread. Nothing happens in a program with the relay transport, for a local
// target, or when the target cannot be resolved (opening the client reports
// that later, as it would a helper that cannot be run).
void handOffBeforeReadingInput();

// Dials the local app and performs the handshake.
base::Result<ClientPtr> openLocalClient(const session::Session& session, const std::string& socketPath);

// The handshake alone, through connectStatusFunc, for `status` and `connect`.
base::Result<protocol::HandshakeAckMessage> openLocalStatus(const session::Session& session,
                                                            const std::string& socketPath);

// Whether the relay of a remote target answers at all, for the tool
// server's status. Only a program with the relay transport can tell.
base::Status probeRelay(const Target& target);

// A remote run that cannot be handed to the relay helper: the installation
// is broken, which is not the same as an app that is down.
inline constexpr base::ErrCode kTransportUnavailable{"cmd.transport_unavailable"};

}  // namespace vestrane::cmd
