#include <iostream>

#include "agent/identity.h"
#include "cmd/args.h"
#include "cmd/cmd.h"
#include "cmd/runtime.h"
#include "config/config.h"
#include "output/formatter.h"

namespace vestrane::cmd {

namespace {

constexpr std::string_view kConnectHelp =
    "Usage: vestrane connect <target> [flags]\n"
    "\n"
    "Persist CLI connection mode in ~/.vestrane/config.json.\n"
    "\n"
    "Targets:\n"
    "  local                 Connect to the local desktop app via Unix socket\n"
    "  <vault-id>            Connect in remote mode using a vault ID\n"
    "\n"
    "Flags:\n"
    "  --backend <url>       Remote backend URL (or set VESTRANE_BACKEND)\n"
    "  --socket-path <path>  Override local socket path for connect local\n"
    "  --agent-name <name>   Human-readable name for this agent\n"
    "  --agent-description <text>\n"
    "                        What this agent is used for\n"
    "\n"
    "Examples:\n"
    "  vestrane connect local --agent-name \"Codex CLI\" --agent-description \"General coding and review tasks\"\n"
    "  vestrane connect local --socket-path /tmp/agent.sock\n"
    "  vestrane connect 550e8400-e29b-41d4-a716-446655440000 --backend https://relay.example.com "
    "--agent-name \"Deploy Bot\" --agent-description \"Uses deployment credentials for release automation\"\n";

}  // namespace

void printConnectHelp() { std::cerr << kConnectHelp; }

base::Result<agent::Identity> registerAgentIdentity() {
    return agent::EnsureRegistered(flagAgentName, flagAgentDescription);
}

void printAgentRegistrationError(const base::Error& err) {
    if (err.is(base::ErrCode::NameAndDescriptionRequired)) {
        std::cerr << "Agent registration requires both --agent-name and --agent-description the first time you "
                     "connect.\n"
                     "Example: vestrane connect local --agent-name \"Deploy Bot\" --agent-description \"Uses "
                     "production credentials to run deploy tasks\"\n";
        return;
    }
    std::cerr << "Failed to register agent: " << err.text() << "\n";
}

int connectLocal() {
    if (auto id = registerAgentIdentity(); !id) {
        printAgentRegistrationError(id.error());
        return 4;
    }
    auto session = newSession();
    if (!session) {
        output::PrintError(std::cerr, session.error());
        return 4;
    }
    auto [status, path] = openLocalStatus(*session, flagSocketPath);
    if (!status) {
        std::cerr << "Unable to connect to local vestrane at " << path << ": " << status.error().text() << "\n";
        return 3;
    }
    if (auto s = config::Save("local", status->socketPath, "", ""); !s.ok()) {
        std::cerr << "Failed to save config: " << s.error().text() << "\n";
        return 4;
    }
    std::cout << "Connected in local mode.\nSocket: " << status->socketPath
              << "\nServer version: " << status->ack.ServerVersion << "\n";
    return 0;
}

int connectRemote(const std::string& vaultID) {
    if (auto id = registerAgentIdentity(); !id) {
        printAgentRegistrationError(id.error());
        return 4;
    }
    auto url = effectiveBackendURL(std::nullopt);
    if (!url) {
        std::cerr << "Remote connect requires --backend <url> or VESTRANE_BACKEND.\n";
        output::PrintError(std::cerr, url.error());
        return 4;
    }
    if (auto s = config::Save("remote", "", *url, vaultID); !s.ok()) {
        std::cerr << "Failed to save config: " << s.error().text() << "\n";
        return 4;
    }
    std::cout << "Connected in remote mode.\nBackend: " << *url << "\nVault ID: " << vaultID << "\n";
    return 0;
}

int runConnect(const std::vector<std::string>& args) {
    if (wantsHelp(args)) {
        printConnectHelp();
        return 0;
    }
    if (args.empty()) {
        printConnectHelp();
        return 4;
    }
    if (args.front() == "local") return connectLocal();
    return connectRemote(args.front());
}

}  // namespace vestrane::cmd
