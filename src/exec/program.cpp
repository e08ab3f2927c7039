/*
 * Finds and starts programs without a shell. candidatePaths turns a name and search path into the
 * files to try; findProgram stats them and resolves the first executable regular file, and tryExec
 * execs them in turn and returns the errno that explains failure. startError and startStepError
 * turn such an errno into an error coded kNotFound or kNotRunnable. moveTo and tell serve a forked
 * child before its exec, WaitableChildren keeps SIGCHLD at its default while it lives, and
 * replaceProcess hands the user's core-file limit back only for the exec, turning core files off
 * again when it fails.
 */
#include "exec/program.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "base/core_files.h"
#include "base/quote.h"

namespace vestrane::exec {

std::vector<std::string> candidatePaths(std::string_view name, const char* searchPath) {
    if (name.empty()) return {};
    if (name.find('/') != std::string_view::npos) return {std::string(name)};
    const std::string_view path = searchPath ? searchPath : "/bin:/usr/bin";
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t colon = path.find(':', start);
        // A missing colon leaves npos as the length, so the last entry runs to the end: "/a::/b"
        // with "x" gives "/a/x", "./x", "/b/x".
        const std::string_view dir = path.substr(start, colon == std::string_view::npos ? colon : colon - start);
        std::string candidate(dir.empty() ? std::string_view(".") : dir);
        candidate += '/';
        candidate += name;
        out.push_back(std::move(candidate));
        if (colon == std::string_view::npos) return out;
        start = colon + 1;
    }
}

base::Result<std::string> findProgram(std::string_view name, const char* searchPath) {
    Program p;
    p.name = std::string(name);
    bool denied = false;
    for (const auto& path : candidatePaths(name, searchPath)) {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) continue;
        // A file that exists but is no executable regular file makes the answer EACCES instead of
        // ENOENT, unless a later candidate passes.
        if (!S_ISREG(st.st_mode) || ::access(path.c_str(), X_OK) != 0) {
            denied = true;
            continue;
        }
        char* real = ::realpath(path.c_str(), nullptr);
        if (!real) return base::Error::fromErrno("resolve " + base::quote(path), errno);
        std::string out(real);
        std::free(real);
        return out;
    }
    return startError(p, denied ? EACCES : ENOENT);
}

int tryExec(const Program& p) {
    bool denied = false;
    for (const auto& path : p.candidates) {
        ::execve(path.c_str(), p.argv.data(), p.envp.data());
        const int err = errno;
        // As in execvp, a refused path is remembered while the search goes on; the errors below
        // mean this path is absent or unreachable, and any other ends the search.
        if (err == EACCES) {
            denied = true;
        } else if (err != ENOENT && err != ENOTDIR && err != ESTALE && err != ENODEV && err != ETIMEDOUT) {
            return err;
        }
    }
    return denied ? EACCES : ENOENT;
}

base::Error startError(const Program& p, int err) {
    const bool notFound = err == ENOENT;
    const std::string cause =
        notFound && p.name.find('/') == std::string::npos ? "not found in PATH" : base::errnoText(err);
    return {"start " + base::quote(p.name) + ": " + cause, notFound ? kNotFound : kNotRunnable};
}

base::Error startStepError(const Program& p, std::string_view step, int err) {
    return base::Error::fromErrno("start " + base::quote(p.name) + ": " + std::string(step), err)
        .withCode(kNotRunnable);
}

void moveTo(int from, int to) {
    if (from == to) {
        ::fcntl(to, F_SETFD, 0);
    } else {
        ::dup2(from, to);
    }
}

void tell(int fd, const void* data, std::size_t n) {
    // Only EINTR is retried; a short write or another error is left as it is.
    while (::write(fd, data, n) < 0 && errno == EINTR) {
    }
}

WaitableChildren::WaitableChildren() {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    // The old action is kept in m_old for restore.
    sigemptyset(&dfl.sa_mask);
    ::sigaction(SIGCHLD, &dfl, &m_old);
}

WaitableChildren::~WaitableChildren() { restore(); }

void WaitableChildren::restore() const { ::sigaction(SIGCHLD, &m_old, nullptr); }

base::Error replaceProcess(const Program& p) {
    base::restoreCoreFileLimit();
    const int err = tryExec(p);
    // The process goes on after the failed exec, so core files are turned off again.
    base::noCoreFiles();
    return startError(p, err);
}

}  // namespace vestrane::exec
