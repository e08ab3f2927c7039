#include "exec/masked.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "base/core_files.h"
#include "base/io.h"
#include "base/quote.h"
#include "base/wipe.h"

namespace vestrane::exec {

namespace {

constexpr int kForwarded[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// `from` as descriptor `to` of a child about to exec, open across the exec.
void moveTo(int from, int to) {
    if (from == to) {
        ::fcntl(to, F_SETFD, 0);
    } else {
        ::dup2(from, to);
    }
}

// One of the child's output streams on its way to ours.
struct Stream {
    int from;  // read end of the child's pipe; -1 once closed
    int to;    // our descriptor
    refs::OutputMask mask;
    bool broken = false;  // our end failed: the rest is read and dropped

    void pass(std::string& out) {
        if (!broken && !out.empty() && !base::writeAll(to, out.data(), out.size()).ok()) {
            // As if the child wrote to a closed pipe itself: it learns on
            // its next write.
            broken = true;
            ::close(from);
            from = -1;
        }
        base::wipe(out);
    }
    // Reads once; false at the end of the stream (or when nothing is there
    // without waiting).
    bool readSome(std::string& out) {
        char buf[65536];
        const ssize_t n = ::read(from, buf, sizeof buf);
        if (n < 0 && errno == EINTR) return true;
        if (n > 0) {
            mask.write(std::string_view(buf, static_cast<std::size_t>(n)), out);
            base::wipe(buf, sizeof buf);
            pass(out);
            return from >= 0;
        }
        if (n < 0 && errno == EAGAIN) return false;
        close(out);
        return false;
    }
    void close(std::string& out) {
        if (from < 0) return;
        mask.finish(out);
        pass(out);
        if (from >= 0) ::close(from);
        from = -1;
    }
};

// Blocks the forwarded signals and SIGCHLD for the life of the child, so
// that they arrive on a descriptor, and ignores SIGPIPE, so that a closed
// output of ours is an error to handle rather than our end.
class ChildSignals {
public:
    ChildSignals() {
        sigset_t set;
        sigemptyset(&set);
        for (int s : kForwarded) sigaddset(&set, s);
        sigaddset(&set, SIGCHLD);
        ::sigprocmask(SIG_BLOCK, &set, &m_oldMask);
        m_fd = ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    }
    ~ChildSignals() {
        if (m_ignoringPipe) ::sigaction(SIGPIPE, &m_oldPipe, nullptr);
        if (m_fd >= 0) ::close(m_fd);
        ::sigprocmask(SIG_SETMASK, &m_oldMask, nullptr);
    }
    ChildSignals(const ChildSignals&) = delete;
    ChildSignals& operator=(const ChildSignals&) = delete;

    int fd() const { return m_fd; }
    const sigset_t& oldMask() const { return m_oldMask; }
    void ignorePipe() {
        struct sigaction ign {};
        ign.sa_handler = SIG_IGN;
        m_ignoringPipe = ::sigaction(SIGPIPE, &ign, &m_oldPipe) == 0;
    }

private:
    sigset_t m_oldMask;
    struct sigaction m_oldPipe {};
    bool m_ignoringPipe = false;
    int m_fd = -1;
};

}  // namespace

base::Result<int> runMasked(const Program& p, refs::OutputMask outMask, refs::OutputMask errMask) {
    int outPipe[2], errPipe[2], execPipe[2];
    if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0 || ::pipe2(execPipe, O_CLOEXEC) != 0) {
        return base::Error::fromErrno("start " + base::quote(p.name) + ": pipe", errno).withCode(kNotRunnable);
    }
    ChildSignals signals;
    const pid_t pid = ::fork();
    if (pid == 0) {
        moveTo(outPipe[1], STDOUT_FILENO);
        moveTo(errPipe[1], STDERR_FILENO);
        ::sigprocmask(SIG_SETMASK, &signals.oldMask(), nullptr);
        base::restoreCoreFileLimit();
        const int err = tryExec(p);
        (void)!::write(execPipe[1], &err, sizeof err);
        ::_exit(127);
    }
    const int forkErr = errno;
    for (int fd : {outPipe[1], errPipe[1], execPipe[1]}) ::close(fd);
    if (pid < 0) {
        for (int fd : {outPipe[0], errPipe[0], execPipe[0]}) ::close(fd);
        return base::Error::fromErrno("start " + base::quote(p.name) + ": fork", forkErr).withCode(kNotRunnable);
    }

    // The exec pipe closes when the exec succeeds; otherwise the child says why.
    int execErr = 0;
    ssize_t got;
    do {
        got = ::read(execPipe[0], &execErr, sizeof execErr);
    } while (got < 0 && errno == EINTR);
    ::close(execPipe[0]);
    if (got == sizeof execErr) {
        for (int fd : {outPipe[0], errPipe[0]}) ::close(fd);
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return startError(p, execErr);
    }

    signals.ignorePipe();
    Stream streams[] = {{outPipe[0], STDOUT_FILENO, std::move(outMask)}, {errPipe[0], STDERR_FILENO, std::move(errMask)}};
    std::string out;
    int status = 0;
    bool exited = false;
    while (!exited) {
        pollfd fds[3] = {{signals.fd(), POLLIN, 0}, {streams[0].from, POLLIN, 0}, {streams[1].from, POLLIN, 0}};
        if (::poll(fds, 3, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i + 1].revents != 0) streams[i].readSome(out);
        }
        if (fds[0].revents == 0) continue;
        signalfd_siginfo info{};
        while (::read(signals.fd(), &info, sizeof info) == sizeof info) {
            if (info.ssi_signo == SIGCHLD) continue;
            // A signal from the terminal (Ctrl-C, a hang-up) reaches the
            // child too, since it shares our process group; passing it on
            // would deliver it twice.
            if (info.ssi_code != SI_KERNEL) ::kill(pid, static_cast<int>(info.ssi_signo));
        }
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        exited = done == pid || (done < 0 && errno == ECHILD);
    }
    // What the child wrote before it ended is in the pipes; output of
    // processes it left behind that arrives later is not waited for.
    for (auto& s : streams) {
        if (s.from < 0) continue;
        ::fcntl(s.from, F_SETFL, ::fcntl(s.from, F_GETFL) | O_NONBLOCK);
        while (s.readSome(out)) {
        }
        s.close(out);
    }
    if (!exited) {
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    return status;
}

}  // namespace vestrane::exec
