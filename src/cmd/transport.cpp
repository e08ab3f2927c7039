// Built into each program with VESTRANE_RELAY_TRANSPORT saying whether that
// program carries the relay transport: `vestrane` does not (it is static and
// has no HTTP or crypto code, so local commands start fast), `vestrane-remote`
// does.
#include "cmd/transport.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/core_files.h"
#include "output/writer.h"
#include "remote/client.h"
#include "session/caller_linux.h"
#include "session/process.h"
#include "socket/client.h"

#ifndef VESTRANE_RELAY_TRANSPORT
#error "VESTRANE_RELAY_TRANSPORT must say whether this program carries the relay transport"
#endif
#ifndef VESTRANE_REMOTE_RELPATH
#define VESTRANE_REMOTE_RELPATH "../libexec/vestrane/vestrane-remote"
#endif

namespace vestrane::cmd {

namespace {

constexpr bool kHasRelayTransport = VESTRANE_RELAY_TRANSPORT;

constexpr const char* kAgentNotConfigured =
    "agent identity not configured; run `vestrane connect local --agent-name \"Your Agent\" "
    "--agent-description \"What it does\"`";

base::Error unavailable(std::string text) { return {std::move(text), kTransportUnavailable}; }

// Runs this same command line again in vestrane-remote, the same program
// with the relay transport linked in. Nothing has been printed or written
// yet, so the helper simply starts the run over. The helper is looked for
// only relative to the real executable, never in the working directory or
// the environment: where an installation puts it, then beside the program
// (a build tree). Returns only when the helper cannot be run.
[[maybe_unused]] base::Error handOffToRelayHelper() {
    const auto exe = session::readExeLink("/proc/self/exe");
    const auto slash = exe ? exe->rfind('/') : std::string::npos;
    if (slash == std::string::npos) {
        return unavailable("relay transport not available: cannot locate the program's own executable");
    }
    const std::string dir = exe->substr(0, slash);
    const std::string candidates[] = {dir + "/" VESTRANE_REMOTE_RELPATH, dir + "/vestrane-remote"};

    std::vector<std::string> args;
    args.push_back(session::ProgramName().empty() ? std::string("vestrane") : session::ProgramName());
    for (const auto& a : session::ProcessArgs()) args.push_back(a);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    for (const auto& path : candidates) {
        if (::access(path.c_str(), X_OK) != 0) continue;
        (void)output::Stdout().flush();
        (void)output::Stderr().flush();
        // The helper starts as this run did, with the user's limits.
        base::restoreCoreFileLimit();
        ::execv(path.c_str(), argv.data());
        base::noCoreFiles();
        return unavailable("relay transport not available: cannot run " + path + ": " + std::strerror(errno));
    }
    return unavailable("relay transport not available: vestrane-remote not found (looked for " +
                       candidates[0] + ")");
}

}  // namespace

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

base::Result<Target> resolveTarget(const OptionalConfig& cfg, BackendURLForm form) {
    Target t;
    if (!flagSocketPath.empty()) {
        t.source = Source::Flag;
        t.socketPath = flagSocketPath;
        return t;
    }
    if (cfg && cfg->Mode == config::kModeRemote) {
        t.mode = Mode::Remote;
        t.source = Source::Saved;
        t.vaultID = cfg->VaultID;
        if (form == BackendURLForm::AsSaved) {
            t.backendURL = cfg->BackendURL;
        } else {
            t.backendURL = TRY(effectiveBackendURL(cfg));
        }
        return t;
    }
    if (cfg && cfg->Mode == config::kModeLocal) {
        t.source = Source::Saved;
        t.socketPath = cfg->SocketPath;
        return t;
    }
    t.socketPath = socket::DefaultSocketPath();
    return t;
}

base::Result<ClientPtr> openLocalClient(const session::Session& session, const std::string& socketPath) {
    return ClientPtr(TRY(socket::Client::Connect(socketPath, session)));
}

base::Result<protocol::HandshakeAckMessage> openLocalStatus(const session::Session& session,
                                                            const std::string& socketPath) {
    return connectStatusFunc(socketPath, session);
}

void handOffBeforeReadingInput() {
    if constexpr (!kHasRelayTransport) {
        const auto cfg = loadConfigFunc();
        if (!cfg) return;
        const auto target = resolveTarget(*cfg);
        if (target && target->mode == Mode::Remote) (void)handOffToRelayHelper();
    }
}

base::Status probeRelay(const Target& target) {
    if constexpr (kHasRelayTransport) {
        return remote::NewClient(target.backendURL, target.vaultID, std::nullopt)->probe();
    } else {
        return unavailable("relay transport not available");
    }
}

base::Result<ClientPtr> openSecretClient(const session::Session& session) {
    if (!session.Agent) return base::Error(kAgentNotConfigured);
    const OptionalConfig cfg = TRY(loadConfigFunc());
    const Target target = TRY(resolveTarget(cfg));
    if (target.mode == Mode::Local) return openLocalClient(session, target.socketPath);
    if constexpr (kHasRelayTransport) {
        return ClientPtr(remote::NewClient(target.backendURL, target.vaultID, session.Agent));
    } else {
        return handOffToRelayHelper();
    }
}

}  // namespace vestrane::cmd
