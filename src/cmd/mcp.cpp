#include <cstdlib>

#include "cmd/args.h"
#include "cmd/cmd.h"
#include "cmd/references.h"
#include "cmd/runtime.h"
#include "cmd/transport.h"
#include "exec/program.h"
#include "mcp/server.h"
#include "output/writer.h"

namespace vestrane::cmd {

namespace {

constexpr std::string_view kMcpHelp =
    "Usage: vestrane mcp [flags]\n"
    "\n"
    "Serve the Model Context Protocol on standard input and output, so that an AI\n"
    "agent can use secrets without ever seeing them. The agent can list secrets,\n"
    "describe their fields and run programs with secret values in their\n"
    "environment; a person approves each use in the app, and the program's output\n"
    "comes back with every sensitive value masked. No tool returns a sensitive\n"
    "value.\n"
    "\n"
    "The server uses the saved connection (local or remote) and the registered\n"
    "agent identity (vestrane connect). It ends when standard input closes, or on\n"
    "SIGINT or SIGTERM.\n"
    "\n"
    "Tools: status, list_secrets, describe_secret, run_with_secrets, add_secret\n"
    "(local mode only).\n"
    "\n"
    "Flags:\n"
    "  --allow <program>          Run only this program (repeatable); a name is\n"
    "                             looked up on PATH when the server starts\n"
    "  --approval-timeout <secs>  Give up waiting for an approval after this long\n"
    "                             (default 120); the app may still show its prompt\n"
    "\n"
    "Agent host configuration:\n"
    "  {\"mcpServers\": {\"vestrane\": {\"command\": \"vestrane\", \"args\": [\"mcp\"]}}}\n";

constexpr long long kMaxApprovalTimeout = 86400;

struct McpFlags {
    std::vector<std::string> allow;
    long long approvalTimeout = 120;
};

// Whole seconds, 1 to a day; 0 for anything else.
long long parseSeconds(std::string_view text) {
    if (text.empty() || text.size() > 6) return 0;
    long long n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return 0;
        n = n * 10 + (c - '0');
    }
    return n <= kMaxApprovalTimeout ? n : 0;
}

// Gives false, having said why, when the flags cannot be used.
bool parseMcpFlags(const std::vector<std::string>& args, McpFlags& f) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& w = args[i];
        if (w == "--allow" || w == "--approval-timeout") {
            if (i + 1 == args.size()) {
                usageError(w + " needs a value");
                return false;
            }
            const std::string& value = args[++i];
            if (w == "--allow") {
                f.allow.push_back(value);
                continue;
            }
            f.approvalTimeout = parseSeconds(value);
            if (f.approvalTimeout == 0) {
                usageError("--approval-timeout wants whole seconds from 1 to " + std::to_string(kMaxApprovalTimeout));
                return false;
            }
            continue;
        }
        output::Stderr() << "Unknown flag: " << w << "\n";
        return false;
    }
    return true;
}

mcp::StatusReport probe(const session::Session& session, const Target& target) {
    mcp::StatusReport r;
    if (target.mode == Mode::Remote) {
        r.reachable = probeRelay(target).ok();
        return r;
    }
    auto ack = openLocalStatus(session, target.socketPath);
    r.reachable = ack.ok();
    if (ack) {
        r.vaultLocked = ack->VaultLocked;
        r.appVersion = ack->ServerVersion;
    }
    return r;
}

}  // namespace

ExitCode runMcp(const std::vector<std::string>& args) {
    if (wantsHelp(args)) {
        output::Stderr() << kMcpHelp;
        return ExitCode::Success;
    }
    McpFlags flags;
    if (!parseMcpFlags(args, flags)) return ExitCode::Failure;
    // Before the first message is read: a remote server is vestrane-remote.
    handOffBeforeReadingInput();

    std::vector<std::string> allowed;
    for (const auto& name : flags.allow) {
        auto path = exec::findProgram(name, std::getenv("PATH"));
        if (!path) return usageError("--allow " + name + ": " + path.error().text());
        allowed.push_back(std::move(*path));
    }
    auto session = newSession();
    if (!session) return usageError(session.error().text());
    auto cfg = loadConfigFunc();
    if (!cfg) return usageError("load config: " + cfg.error().text());
    auto target = resolveTarget(*cfg);
    if (!target) return usageError(target.error().text());

    mcp::ServerOptions options;
    options.openClient = [&]() -> base::Result<ClientPtr> { return openClientFunc(*session); };
    options.status = [&] { return probe(*session, *target); };
    // Looked for again while there is none, as the tools' error asks the
    // person to register one (vestrane connect) and the agent to call again.
    options.hasIdentity = [&] {
        if (!session->Agent) {
            if (auto fresh = newSession(); fresh && fresh->Agent) *session = std::move(*fresh);
        }
        return session->Agent.has_value();
    };
    options.remote = target->mode == Mode::Remote;
    options.allowed = std::move(allowed);
    options.approvalTimeout = std::chrono::seconds(flags.approvalTimeout);
    options.version = VESTRANE_VERSION;
    return static_cast<ExitCode>(mcp::serveStdio(options));
}

}  // namespace vestrane::cmd
