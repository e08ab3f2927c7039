#include "exec/capture.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/core_files.h"
#include "base/io.h"
#include "base/quote.h"
#include "exec/output_stream.h"
#include "json/json.h"

namespace vestrane::exec {

namespace {

using Clock = std::chrono::steady_clock;

// What the child reports through the exec pipe when it cannot become the
// program: which step failed and its errno.
struct ChildFailure {
    enum Step : int { Chdir = 1, Exec = 2 };
    int step;
    int err;
};

[[noreturn]] void reportFromChild(int fd, ChildFailure::Step step, int err) {
    const ChildFailure f{step, err};
    tell(fd, &f, sizeof f);
    ::_exit(127);
}

// Every descriptor from 3 up closes at the exec, whether or not whoever
// opened it (our caller, a library) asked for that: the program gets its
// three streams and nothing of ours. Async-signal-safe.
void closeOnExecFrom3() {
    if (::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
    const long max = std::min(::sysconf(_SC_OPEN_MAX), 65536L);
    for (int fd = 3; fd < max; ++fd) {
        const int flags = ::fcntl(fd, F_GETFD);
        if (flags >= 0 && !(flags & FD_CLOEXEC)) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    }
}

// One output stream of the child, kept up to a little past the limit (so
// that a cut can be told from an exact fit); the rest is read and dropped.
struct Kept : OutputStream {
    std::size_t keep = 0;
    std::string text = {};
    bool dropped = false;

    bool readSome(std::string& in) {
        return OutputStream::readSome(in, [this](std::span<const std::string_view> masked) { take(masked); });
    }
    void drain(std::string& in) {
        OutputStream::drain(in, [this](std::span<const std::string_view> masked) { take(masked); });
    }
    void take(std::span<const std::string_view> masked) {
        for (const std::string_view piece : masked) {
            const std::size_t room = text.size() < keep ? keep - text.size() : 0;
            if (piece.size() > room) dropped = true;
            text.append(piece.substr(0, room));
        }
    }
};

int msUntil(Clock::time_point t) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(t - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

}  // namespace

std::string signalName(int sig) {
    const char* abbrev = ::sigabbrev_np(sig);
    return abbrev ? std::string("SIG") + abbrev : "SIG" + std::to_string(sig);
}

std::string validUtf8Prefix(std::string_view text, std::size_t max, bool& cut) {
    std::string out = json::sanitizeUtf8(text);
    cut = out.size() > max;
    if (cut) {
        // Back to the start of the character that would not fit whole.
        std::size_t end = max;
        while (end > 0 && (static_cast<unsigned char>(out[end]) & 0xC0) == 0x80) --end;
        out.resize(end);
    }
    return out;
}

base::Result<Captured> runCaptured(const Program& p, const CaptureOptions& opts, refs::OutputMask outMask,
                                   refs::OutputMask errMask) {
    const WaitableChildren waitable;
    int outPipe[2], errPipe[2], execPipe[2];
    if (::pipe2(outPipe, O_CLOEXEC) != 0) return startStepError(p, "pipe", errno);
    base::Fd outRead(outPipe[0]), outWrite(outPipe[1]);
    if (::pipe2(errPipe, O_CLOEXEC) != 0) return startStepError(p, "pipe", errno);
    base::Fd errRead(errPipe[0]), errWrite(errPipe[1]);
    if (::pipe2(execPipe, O_CLOEXEC) != 0) return startStepError(p, "pipe", errno);
    base::Fd execRead(execPipe[0]), execWrite(execPipe[1]);
    base::Fd devNull(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!devNull.valid()) return startStepError(p, "open /dev/null", errno);

    const char* cwd = opts.cwd.empty() ? nullptr : opts.cwd.c_str();
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only async-signal-safe calls from here on: other threads of ours
        // may have held locks at the fork.
        ::setpgid(0, 0);
        moveTo(devNull.get(), STDIN_FILENO);
        moveTo(outWrite.get(), STDOUT_FILENO);
        moveTo(errWrite.get(), STDERR_FILENO);
        closeOnExecFrom3();
        if (cwd && ::chdir(cwd) != 0) reportFromChild(execWrite.get(), ChildFailure::Chdir, errno);
        // A signal ignored or blocked here would stay so in the program
        // (SIGCHLD is at its default already, for our wait).
        ::signal(SIGPIPE, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        base::restoreCoreFileLimit();
        reportFromChild(execWrite.get(), ChildFailure::Exec, tryExec(p));
    }
    if (pid < 0) return startStepError(p, "fork", errno);
    // Also here: a signal to the group must not miss a child that has not
    // yet run its own setpgid.
    ::setpgid(pid, pid);
    outWrite.reset();
    errWrite.reset();
    execWrite.reset();
    devNull.reset();

    // The exec pipe closes when the exec succeeds; otherwise the child says why.
    ChildFailure failure{};
    ssize_t got;
    do {
        got = ::read(execRead.get(), &failure, sizeof failure);
    } while (got < 0 && errno == EINTR);
    if (got == sizeof failure) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (failure.step == ChildFailure::Chdir) {
            return base::Error("working directory " + base::quote(opts.cwd) + ": " + base::errnoText(failure.err))
                .withCode(kNotRunnable);
        }
        return startError(p, failure.err);
    }

    Kept streams[] = {{{std::move(outRead), std::move(outMask)}, opts.maxOutputBytes + 4},
                      {{std::move(errRead), std::move(errMask)}, opts.maxOutputBytes + 4}};
    // Exit is watched through a pidfd where the kernel has them, otherwise
    // by asking often. The child is not reaped until the end, so that its
    // process group cannot be reused while it is signalled.
    base::Fd exitFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    // ECHILD: reaped already, by someone else; the child is gone either way.
    const auto hasExited = [pid] {
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return errno == ECHILD;
        return info.si_pid == pid;
    };

    Captured out;
    std::string in;  // what the program wrote, wiped after each read
    const Clock::time_point deadline = Clock::now() + opts.timeout;
    std::optional<Clock::time_point> killAt;
    bool killed = false;
    const auto stop = [&] {
        ::kill(-pid, SIGTERM);
        killAt = Clock::now() + opts.killGrace;
    };
    while (!hasExited()) {
        Clock::time_point next = killAt ? *killAt : deadline;
        if (killed) next = Clock::now() + std::chrono::milliseconds(50);
        if (!exitFd.valid()) next = std::min(next, Clock::now() + std::chrono::milliseconds(20));
        pollfd fds[4] = {{streams[0].from.get(), POLLIN, 0},
                         {streams[1].from.get(), POLLIN, 0},
                         {exitFd.get(), POLLIN, 0},
                         {killAt ? -1 : opts.cancelFd, POLLIN, 0}};
        if (::poll(fds, 4, msUntil(next)) < 0 && errno != EINTR) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].revents != 0) streams[i].readSome(in);
        }
        if (!killAt && fds[3].revents != 0) {
            out.canceled = true;
            stop();
        } else if (!killAt && Clock::now() >= deadline) {
            out.timedOut = true;
            stop();
        } else if (killAt && !killed && Clock::now() >= *killAt) {
            ::kill(-pid, SIGKILL);
            killed = true;
        }
    }
    // What the program wrote before it ended is in the pipes; output of
    // processes it left behind that arrives later is not waited for.
    for (auto& s : streams) s.drain(in);
    // A program that was told to stop leaves nothing behind in its group.
    if (killAt) ::kill(-pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFSIGNALED(status)) {
        out.signal = WTERMSIG(status);
    } else {
        out.exitCode = WEXITSTATUS(status);
    }
    bool cutOut = false, cutErr = false;
    out.out = validUtf8Prefix(streams[0].text, opts.maxOutputBytes, cutOut);
    out.err = validUtf8Prefix(streams[1].text, opts.maxOutputBytes, cutErr);
    out.truncated = cutOut || cutErr || streams[0].dropped || streams[1].dropped;
    return out;
}

}  // namespace vestrane::exec
