#include "cmd/runtime.h"

#include <cstdlib>
#include <iostream>

#include "agent/identity.h"
#include "cmd/cmd.h"
#include "cmd/relay_loader.h"
#include "output/formatter.h"
#include "socket/client.h"

namespace vestrane::cmd {

std::function<base::Result<OptionalConfig>()> loadConfigFunc = loadCLIConfig;
std::function<base::Result<ClientPtr>(const session::Session&)> openClientFunc = openSecretClient;
std::function<base::Result<protocol::HandshakeAckMessage>(const std::string&, const session::Session&)>
    connectStatusFunc = socket::ConnectStatus;

namespace {
constexpr const char* kAgentNotConfigured =
    "agent identity not configured; run `vestrane connect local --agent-name \"Your Agent\" "
    "--agent-description \"What it does\"`";
}  // namespace

base::Result<session::Session> newSession() {
    auto s = session::New();
    if (!s) return std::move(s).error();
    s->SetName(flagName);
    auto id = agent::Load();
    if (!id) return s;  // commands that need the credential refuse later
    s->SetAgent(id->ID, id->Secret);
    if (!id->Name.empty() || !id->Description.empty()) s->SetAgentMeta(id->Name, id->Description);
    return s;
}

base::Result<OptionalConfig> loadCLIConfig() {
    auto cfg = config::Load();
    if (!cfg) {
        if (cfg.error().is(base::ErrCode::NotConfigured)) return OptionalConfig{};
        return std::move(cfg).error();
    }
    return OptionalConfig{std::move(*cfg)};
}

base::Result<std::string> effectiveBackendURL(const OptionalConfig& cfg) {
    std::string url;
    if (!flagBackend.empty()) {
        url = flagBackend;
    } else if (const char* env = std::getenv("VESTRANE_BACKEND"); env && *env) {
        url = env;
    } else if (cfg) {
        url = cfg->BackendURL;
    }
    return config::NormalizeBackendURL(url);
}

base::Result<ClientPtr> openLocalClient(const session::Session& session, const std::string& socketPath) {
    const std::vector<std::string> candidates =
        socketPath.empty() ? socket::DefaultSocketPaths() : std::vector<std::string>{socketPath};
    if (candidates.empty()) return base::Error("no socket path candidates available");
    std::optional<base::Error> last;
    for (const auto& path : candidates) {
        auto c = socket::Client::Connect(path, session);
        if (c) return ClientPtr(std::move(*c));
        last = std::move(c).error();
    }
    return std::move(*last);
}

std::pair<base::Result<LocalStatus>, std::string> openLocalStatus(const session::Session& session,
                                                                  const std::string& socketPath) {
    const std::vector<std::string> candidates =
        socketPath.empty() ? socket::DefaultSocketPaths() : std::vector<std::string>{socketPath};
    if (candidates.empty()) return {base::Error("no socket path candidates available"), std::string()};
    std::optional<base::Error> last;
    for (const auto& path : candidates) {
        auto ack = connectStatusFunc(path, session);
        if (ack) return {LocalStatus{std::move(*ack), path}, path};
        last = std::move(ack).error();
    }
    return {std::move(*last), candidates.back()};
}

base::Result<ClientPtr> openSecretClient(const session::Session& session) {
    if (!session.Agent) return base::Error(kAgentNotConfigured);
    auto cfg = loadConfigFunc();
    if (!cfg) return std::move(cfg).error();
    if (!flagSocketPath.empty()) return openLocalClient(session, flagSocketPath);
    if (*cfg && (*cfg)->Mode == "remote") {
        auto url = effectiveBackendURL(*cfg);
        if (!url) return std::move(url).error();
        return openRelayClient(*url, (*cfg)->VaultID, session.Agent);
    }
    const std::string path = *cfg && (*cfg)->Mode == "local" ? (*cfg)->SocketPath : std::string();
    return openLocalClient(session, path);
}

int handleClientError(const base::Error* err) {
    if (!err) return 0;
    if (err->is(base::ErrCode::Denied) || err->is(base::ErrCode::Expired) || err->is(base::ErrCode::TimedOut)) {
        return 1;
    }
    return 4;
}

int handleProtocolError(const protocol::ProtocolError& perr) {
    output::PrintProtocolError(std::cerr, perr.Code, perr.Message);
    if (perr.Code == protocol::kCodeNotFound) return 2;
    if (perr.Code == protocol::kCodeUserDenied || perr.Code == protocol::kCodeTimeout) return 1;
    return 4;
}

int reportFailure(const base::Error& err) {
    output::PrintError(std::cerr, err);
    return handleClientError(&err);
}

base::Result<ClientPtr> openClientForCommand(int& code) {
    auto session = newSession();
    if (!session) {
        output::PrintError(std::cerr, session.error());
        code = 4;
        return std::move(session).error();
    }
    auto client = openClientFunc(*session);
    if (!client) {
        output::PrintError(std::cerr, client.error());
        code = handleClientError(&client.error());
        // A relay transport that cannot be loaded is a broken installation,
        // not an app that is down.
        if (code == 4 && !client.error().is(base::ErrCode::TransportUnavailable)) code = 3;
    }
    return client;
}

}  // namespace vestrane::cmd
