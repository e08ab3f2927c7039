// The program's way to the relay: it carries no HTTP or crypto code itself, so
// that local commands start as fast as a static binary can. A command that
// needs the relay client hands the whole run over to the relay helper, which
// is the same program with the relay transport linked in. Nothing has been
// printed or written at that point, so the helper simply runs the command
// again from the start.
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>

#include "cmd/relay_loader.h"
#include "session/process.h"

#ifndef VESTRANE_REMOTE_RELPATH
#define VESTRANE_REMOTE_RELPATH "../libexec/vestrane/vestrane-remote"
#endif

namespace vestrane::cmd {

namespace {

// Where the helper may be, derived from the real executable and never from
// the working directory or the environment: where an installation puts it,
// then beside the program (a build tree).
std::vector<std::string> helperCandidates() {
    char buf[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return {};
    const std::string exe(buf, static_cast<std::size_t>(n));
    const auto slash = exe.rfind('/');
    if (slash == std::string::npos) return {};
    const std::string dir = exe.substr(0, slash);
    return {dir + "/" VESTRANE_REMOTE_RELPATH, dir + "/vestrane-remote"};
}

}  // namespace

base::Result<ClientPtr> openRelayClient(const std::string&, const std::string&,
                                        const std::optional<protocol::AgentCredential>&) {
    const auto candidates = helperCandidates();
    if (candidates.empty()) {
        return base::Error("relay transport not available: cannot locate the program's own executable",
                           base::ErrCode::TransportUnavailable);
    }
    std::vector<std::string> args;
    args.push_back(session::ProgramName().empty() ? std::string("vestrane") : session::ProgramName());
    for (const auto& a : session::ProcessArgs()) args.push_back(a);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    std::string tried;
    for (const auto& path : candidates) {
        if (::access(path.c_str(), X_OK) != 0) {
            if (tried.empty()) tried = path;
            continue;
        }
        std::cout.flush();
        std::cerr.flush();
        ::execv(path.c_str(), argv.data());
        return base::Error("relay transport not available: cannot run " + path + ": " + std::strerror(errno),
                           base::ErrCode::TransportUnavailable);
    }
    return base::Error("relay transport not available: vestrane-remote not found (looked for " + tried + ")",
                       base::ErrCode::TransportUnavailable);
}

}  // namespace vestrane::cmd
