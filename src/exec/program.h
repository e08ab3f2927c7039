// Finding and starting a program: looked up on PATH as execvp looks, but
// never through a shell.
#pragma once

#include <signal.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace vestrane::exec {

// The program could not be found (as env(1) has it, exit status 127) or was
// found but cannot be run (126).
inline constexpr base::ErrCode kNotFound{"exec.not_found"};
inline constexpr base::ErrCode kNotRunnable{"exec.not_runnable"};

struct Program {
    std::string name;                     // as given on the command line
    std::vector<std::string> candidates;  // the paths to try, in order
    std::vector<char*> argv;              // null-terminated
    std::vector<char*> envp;              // null-terminated
};

// The paths to try for `name`: `name` itself when it holds a "/", otherwise
// `name` in each directory of `searchPath` (an empty entry is the working
// directory; no search path is "/bin:/usr/bin", as for execvp).
std::vector<std::string> candidatePaths(std::string_view name, const char* searchPath);

// The file that starting `name` would run, as an absolute path with every
// symbolic link resolved: the first candidate that is an executable regular
// file. Fails as starting it would (kNotFound, kNotRunnable).
base::Result<std::string> findProgram(std::string_view name, const char* searchPath);

// Tries the candidates in order as execvp does: past those that are missing
// or not allowed, stopping at any other failure. Returns only on failure,
// with the errno that explains it. Only async-signal-safe calls, so that a
// forked child may run it.
int tryExec(const Program& p);

// Why `p` could not be started, from tryExec's errno: "start "psql": not
// found in PATH" (kNotFound) or "start "x": permission denied" (kNotRunnable).
base::Error startError(const Program& p, int err);

// Why `p` could not be started when a step before its exec failed: "start
// "psql": fork: resource temporarily unavailable" (kNotRunnable).
base::Error startStepError(const Program& p, std::string_view step, int err);

// For a forked child about to exec, async-signal-safe: `from` as its
// descriptor `to`, open across the exec (also when it already is `to`).
void moveTo(int from, int to);
// Writes `n` bytes of `data` to `fd` from a forked child: no allocation.
void tell(int fd, const void* data, std::size_t n);

// While one lives, the children of this process stay to be waited for: a
// SIGCHLD that whoever started us set to be ignored has the kernel reap each
// child as it ends, so that its status is lost and a wait for it finds
// nothing (or never ends).
class WaitableChildren {
public:
    WaitableChildren();
    ~WaitableChildren();
    WaitableChildren(const WaitableChildren&) = delete;
    WaitableChildren& operator=(const WaitableChildren&) = delete;

    // SIGCHLD as whoever started us left it: at the end, and in a forked
    // child about to exec (async-signal-safe) whose program is to get it so.
    void restore() const;

private:
    struct sigaction m_old {};
};

// Replaces this process with the program, giving it the user's core-file
// limit back. Returns only when that fails.
base::Error replaceProcess(const Program& p);

}  // namespace vestrane::exec
