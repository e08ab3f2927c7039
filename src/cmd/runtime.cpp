#include "cmd/runtime.h"

#include "agent/identity.h"
#include "cmd/transport.h"
#include "remote/errors.h"
#include "socket/client.h"

namespace vestrane::cmd {

std::function<base::Result<OptionalConfig>()> loadConfigFunc = loadCLIConfig;
std::function<base::Result<ClientPtr>(const session::Session&)> openClientFunc = openSecretClient;
std::function<base::Result<protocol::HandshakeAckMessage>(const std::string&, const session::Session&)>
    connectStatusFunc = [](const std::string& path, const session::Session& session) {
        return socket::ConnectStatus(path, session);
    };

base::Result<session::Session> newSession() {
    session::Session s = TRY(session::New());
    s.SetName(flagName);
    auto id = agent::Load();
    if (!id) return s;  // commands that need the credential refuse later
    s.SetAgent(id->ID, id->Secret);
    if (!id->Name.empty() || !id->Description.empty()) s.SetAgentMeta(id->Name, id->Description);
    return s;
}

base::Result<OptionalConfig> loadCLIConfig() {
    auto cfg = config::Load();
    if (!cfg) {
        if (cfg.error().is(config::kNotConfigured)) return OptionalConfig{};
        return std::move(cfg).error();
    }
    return OptionalConfig{std::move(*cfg)};
}

ExitCode handleClientError(const base::Error* err) {
    if (!err) return ExitCode::Success;
    if (err->is(remote::kDenied) || err->is(remote::kExpired) || err->is(remote::kTimedOut)) {
        return ExitCode::Denied;
    }
    return ExitCode::Failure;
}

ExitCode handleProtocolError(const protocol::ProtocolError& perr) {
    output::PrintProtocolError(output::Stderr(), perr.Code, perr.Message);
    if (perr.Code == protocol::kCodeNotFound) return ExitCode::NotFound;
    if (perr.Code == protocol::kCodeUserDenied || perr.Code == protocol::kCodeTimeout) return ExitCode::Denied;
    return ExitCode::Failure;
}

ExitCode reportFailure(const base::Error& err) {
    output::PrintError(output::Stderr(), err);
    return handleClientError(&err);
}

ExitCode withClient(const std::function<ExitCode(protocol::SecretClient&)>& body) {
    auto session = newSession();
    if (!session) {
        output::PrintError(output::Stderr(), session.error());
        return ExitCode::Failure;
    }
    auto client = openClientFunc(*session);
    if (!client) {
        ExitCode code = reportFailure(client.error());
        // A relay helper that cannot be run is a broken installation, not
        // an app that is down.
        if (code == ExitCode::Failure && !client.error().is(kTransportUnavailable)) code = ExitCode::Unavailable;
        return code;
    }
    const ExitCode code = body(**client);
    (void)(*client)->Close();
    return code;
}

}  // namespace vestrane::cmd
