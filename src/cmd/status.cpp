#include "base/url_text.h"
#include "cmd/cmd.h"
#include "cmd/runtime.h"
#include "cmd/transport.h"
#include "output/formatter.h"
#include "output/safe_text.h"

namespace vestrane::cmd {

namespace {

// The JSON reports, members in ascending key order.
struct LocalStatusReport {
    bool Connected = true;
    std::string Mode = "local";
    std::string ServerVersion;
    std::string SocketPath;
    bool VaultLocked = false;
    static constexpr auto jsonFields() {
        using json::field;
        return std::make_tuple(field("connected", &LocalStatusReport::Connected),
                               field("mode", &LocalStatusReport::Mode),
                               field("server_version", &LocalStatusReport::ServerVersion),
                               field("socket_path", &LocalStatusReport::SocketPath),
                               field("vault_locked", &LocalStatusReport::VaultLocked));
    }
};

struct RemoteStatusReport {
    std::string BackendURL;
    bool Connected = true;
    std::string Mode = "remote";
    std::string VaultID;
    static constexpr auto jsonFields() {
        using json::field;
        return std::make_tuple(field("backend_url", &RemoteStatusReport::BackendURL),
                               field("connected", &RemoteStatusReport::Connected),
                               field("mode", &RemoteStatusReport::Mode),
                               field("vault_id", &RemoteStatusReport::VaultID));
    }
};

constexpr const char* kNotConnected =
    "Not connected. Run \"vestrane connect local\" or \"vestrane connect <vault-id> --backend <url>\".\n";

ExitCode printLocalStatus(const Target& target) {
    auto session = newSession();
    if (!session) {
        output::PrintError(output::Stderr(), session.error());
        return ExitCode::Failure;
    }
    auto ack = openLocalStatus(*session, target.socketPath);
    if (!ack) {
        if (target.source == Source::Default) {
            output::Stderr() << kNotConnected;
        } else {
            output::Stderr() << "Client not running: " << output::field(ack.error().text()) << "\n";
        }
        return ExitCode::Unavailable;
    }
    if (flagJSON) {
        LocalStatusReport r;
        r.ServerVersion = ack->ServerVersion;
        r.SocketPath = target.socketPath;
        r.VaultLocked = ack->VaultLocked;
        (void)output::PrintJSON(output::Stdout(), r);
        return ExitCode::Success;
    }
    output::Stdout() << "Connected to vestrane\nServer version: " << output::field(ack->ServerVersion) << "\n"
                     << (ack->VaultLocked ? "Vault: locked\n" : "Vault: unlocked\n");
    return ExitCode::Success;
}

ExitCode printRemoteStatus(const Target& target) {
    if (flagJSON) {
        RemoteStatusReport r;
        r.BackendURL = base::hidePassword(target.backendURL);
        r.VaultID = target.vaultID;
        (void)output::PrintJSON(output::Stdout(), r);
        return ExitCode::Success;
    }
    output::Stdout() << "Connected to vestrane (remote mode)\nBackend URL: " << base::hidePassword(target.backendURL)
                     << "\nVault ID:    " << target.vaultID << "\n";
    return ExitCode::Success;
}

}  // namespace

// Takes no arguments: any word after it, even --help, is ignored.
ExitCode runStatus(const std::vector<std::string>&) {
    OptionalConfig cfg;
    // With --socket-path the saved configuration plays no part, not even a
    // broken one.
    if (flagSocketPath.empty()) {
        auto loaded = loadConfigFunc();
        if (!loaded) {
            output::Stderr() << "Failed to load config: " << output::field(loaded.error().text()) << "\n";
            return ExitCode::Failure;
        }
        cfg = std::move(*loaded);
    }
    const Target target = resolveTarget(cfg, BackendURLForm::AsSaved).value();
    if (target.mode == Mode::Remote) return printRemoteStatus(target);
    return printLocalStatus(target);
}

}  // namespace vestrane::cmd
