/*
 * Implements connect, which stores in the config how later commands reach the app: locally over a
 * socket, or remotely by vault ID through a backend URL. Both paths first register the agent
 * identity from the global agent flags and then save a whole config. Local mode saves only after a
 * status exchange over the socket has succeeded. Remote mode saves as soon as a backend URL is
 * found, without contacting it. Failures print to standard error and give Failure, except an
 * unanswered socket, which gives Unavailable.
 */
#include "agent/identity.h"
#include "base/url_text.h"
#include "cmd/args.h"
#include "cmd/cmd.h"
#include "cmd/runtime.h"
#include "cmd/transport.h"
#include "config/config.h"
#include "output/formatter.h"
#include "output/safe_text.h"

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

void printConnectHelp() { output::Stderr() << kConnectHelp; }

// Registers the agent identity (creating it on first use), or explains why not.
bool registerAgentIdentity() {
    auto id = agent::EnsureRegistered(flagAgentName, flagAgentDescription);
    if (id) return true;
    // The missing name-and-description case gets its own guidance with an example. Any other error
    // text is shown through output::field.
    if (id.error().is(agent::kNameAndDescriptionRequired)) {
        output::Stderr() << "Agent registration requires both --agent-name and --agent-description the first time "
                            "you connect.\n"
                            "Example: vestrane connect local --agent-name \"Deploy Bot\" --agent-description \"Uses "
                            "production credentials to run deploy tasks\"\n";
    } else {
        output::Stderr() << "Failed to register agent: " << output::field(id.error().text()) << "\n";
    }
    return false;
}

bool saveConfig(const config::Config& cfg) {
    // The config is saved whole, replacing any earlier one.
    if (auto s = config::Save(cfg); !s) {
        output::Stderr() << "Failed to save config: " << output::field(s.error().text()) << "\n";
        return false;
    }
    return true;
}

ExitCode connectLocal() {
    if (!registerAgentIdentity()) return ExitCode::Failure;
    // A session must exist before the socket is opened; if creating it fails, the error is printed
    // and the result is Failure.
    auto session = newSession();
    if (!session) {
        output::PrintError(output::Stderr(), session.error());
        return ExitCode::Failure;
    }
    // Only --socket-path or the default: whatever was saved before is what
    // this command replaces.
    const Target target = resolveTarget(std::nullopt).value();
    auto ack = openLocalStatus(*session, target.socketPath);
    if (!ack) {
        output::Stderr() << "Unable to connect to local vestrane at " << target.socketPath << ": "
                         << output::field(ack.error().text()) << "\n";
        return ExitCode::Unavailable;
    }
    // Saving happens after the status answer, so a connection that fails leaves the previous
    // config in place. The backend URL and vault ID slots are left empty in local mode.
    if (!saveConfig({std::string(config::kModeLocal), target.socketPath, "", ""})) return ExitCode::Failure;
    output::Stdout() << "Connected in local mode.\nSocket: " << target.socketPath
                     << "\nServer version: " << output::field(ack->ServerVersion) << "\n";
    return ExitCode::Success;
}

ExitCode connectRemote(const std::string& vaultID) {
    if (!registerAgentIdentity()) return ExitCode::Failure;
    // No override is passed, so the URL comes from the global --backend flag or the environment.
    // The vault ID itself is not checked and is saved exactly as typed.
    auto url = effectiveBackendURL(std::nullopt);
    if (!url) {
        output::Stderr() << "Remote connect requires --backend <url> or VESTRANE_BACKEND.\n";
        output::PrintError(output::Stderr(), url.error());
        return ExitCode::Failure;
    }
    if (!saveConfig({std::string(config::kModeRemote), "", *url, vaultID})) return ExitCode::Failure;
    // The URL is saved as given; what is shown keeps its password out.
    output::Stdout() << "Connected in remote mode.\nBackend: " << base::hidePassword(*url) << "\nVault ID: " << vaultID << "\n";
    return ExitCode::Success;
}

}  // namespace

ExitCode runConnect(const std::vector<std::string>& args) {
    if (wantsHelp(args)) {
        printConnectHelp();
        return ExitCode::Success;
    }
    if (args.empty()) {
        printConnectHelp();
        return ExitCode::Failure;
    }
    // Any first word other than "local" is taken as a vault ID, and later words are ignored. For
    // example, "connect abc" saves remote mode with vault "abc".
    if (args.front() == "local") return connectLocal();
    return connectRemote(args.front());
}

}  // namespace vestrane::cmd
