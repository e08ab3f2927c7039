#include <iostream>

#include "cmd/cmd.h"
#include "cmd/runtime.h"
#include "output/formatter.h"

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
        using protocol::field;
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
        using protocol::field;
        return std::make_tuple(field("backend_url", &RemoteStatusReport::BackendURL),
                               field("connected", &RemoteStatusReport::Connected),
                               field("mode", &RemoteStatusReport::Mode),
                               field("vault_id", &RemoteStatusReport::VaultID));
    }
};

constexpr const char* kNotConnected =
    "Not connected. Run \"vestrane connect local\" or \"vestrane connect <vault-id> --backend <url>\".\n";

}  // namespace

int printLocalStatusAck(const std::string& socketPath, const protocol::HandshakeAckMessage& ack) {
    if (flagJSON) {
        LocalStatusReport r;
        r.ServerVersion = ack.ServerVersion;
        r.SocketPath = socketPath;
        r.VaultLocked = ack.VaultLocked;
        (void)output::PrintJSON(std::cout, r);
        return 0;
    }
    std::cout << "Connected to vestrane\nServer version: " << ack.ServerVersion << "\n"
              << (ack.VaultLocked ? "Vault: locked\n" : "Vault: unlocked\n");
    return 0;
}

int printLocalStatus(const std::string& socketPath) {
    auto session = newSession();
    if (!session) {
        output::PrintError(std::cerr, session.error());
        return 4;
    }
    auto [status, path] = openLocalStatus(*session, socketPath);
    if (!status) {
        std::cerr << "Client not running: " << status.error().text() << "\n";
        return 3;
    }
    return printLocalStatusAck(status->socketPath, status->ack);
}

int printRemoteStatus(const config::Config& cfg) {
    if (flagJSON) {
        RemoteStatusReport r;
        r.BackendURL = cfg.BackendURL;
        r.VaultID = cfg.VaultID;
        (void)output::PrintJSON(std::cout, r);
        return 0;
    }
    std::cout << "Connected to vestrane (remote mode)\nBackend URL: " << cfg.BackendURL
              << "\nVault ID:    " << cfg.VaultID << "\n";
    return 0;
}

int runStatus() {
    if (!flagSocketPath.empty()) return printLocalStatus(flagSocketPath);
    auto cfg = loadConfigFunc();
    if (!cfg) {
        std::cerr << "Failed to load config: " << cfg.error().text() << "\n";
        return 4;
    }
    if (*cfg && (*cfg)->Mode == "remote") return printRemoteStatus(**cfg);
    if (*cfg && (*cfg)->Mode == "local") return printLocalStatus((*cfg)->SocketPath);
    auto session = newSession();
    if (!session) {
        output::PrintError(std::cerr, session.error());
        return 4;
    }
    auto [status, path] = openLocalStatus(*session, "");
    if (!status) {
        std::cerr << kNotConnected;
        return 3;
    }
    return printLocalStatusAck(status->socketPath, status->ack);
}

}  // namespace vestrane::cmd
