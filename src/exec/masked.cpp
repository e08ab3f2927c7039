#include "exec/masked.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "base/core_files.h"
#include "base/io.h"
#include "base/signals.h"
#include "base/wipe.h"
#include "exec/output_stream.h"
#include "exec/terminal.h"

namespace vestrane::exec {

namespace {

// A larger pipe for the program's output: fewer turns between it and us
// when it writes much. The system may refuse; the default pipe works too.
void widen(int pipeFd) { ::fcntl(pipeFd, F_SETPIPE_SZ, 1 << 20); }

// The stop signals of a terminal (Ctrl-Z, a background read or write): a
// program stopped by one of them stops its whole job, and so do we.
bool terminalStop(int sig) { return sig == SIGTSTP || sig == SIGTTIN || sig == SIGTTOU; }

// What the keeper of the program's session says about the program.
struct Report {
    char kind;  // 'P' its process ID, 'S' stopped by a signal, 'W' its wait status
    int value;
};

// One output stream of the program on its way to ours.
struct Stream : OutputStream {
    int to = -1;  // our descriptor
    std::optional<base::Error>* failure = nullptr;  // where a failed write of ours goes
    bool broken = false;

    bool readSome(std::string& in) {
        return OutputStream::readSome(in, [this](std::span<const std::string_view> text) { pass(text); });
    }
    void drain(std::string& in) {
        OutputStream::drain(in, [this](std::span<const std::string_view> text) { pass(text); });
    }
    void pass(std::span<const std::string_view> text) {
        if (broken) return;
        if (auto s = base::writeAllPieces(to, text, "write"); !s.ok()) {
            // As if the program wrote there itself: it learns on its next
            // write, which meets a closed pipe (or a hung-up terminal).
            broken = true;
            if (s.error().sysErrno() != EPIPE && failure && !*failure) *failure = std::move(s).error();
            from.reset();
        }
    }
};

// Our signals for the life of the program: those that would end us, and
// SIGCHLD, SIGCONT and SIGWINCH, arrive on a descriptor instead.
class Signals {
public:
    Signals() {
        sigset_t set = base::terminatingSignals();
        sigaddset(&set, SIGCHLD);
        sigaddset(&set, SIGCONT);
        sigaddset(&set, SIGWINCH);
        ::sigprocmask(SIG_BLOCK, &set, &m_old);
        m_fd = base::Fd(::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK));
    }
    ~Signals() { ::sigprocmask(SIG_SETMASK, &m_old, nullptr); }
    Signals(const Signals&) = delete;
    Signals& operator=(const Signals&) = delete;

    int fd() const { return m_fd.get(); }
    const sigset_t& oldMask() const { return m_old; }

private:
    sigset_t m_old;
    base::Fd m_fd;
};

// Runs `f` with SIGTTOU held back: a process outside the terminal's
// foreground group may then still hand the terminal on.
template <class F>
void withoutTtou(F&& f) {
    sigset_t set, old;
    sigemptyset(&set);
    sigaddset(&set, SIGTTOU);
    ::sigprocmask(SIG_BLOCK, &set, &old);
    f();
    ::sigprocmask(SIG_SETMASK, &old, nullptr);
}

class Supervisor {
public:
    Supervisor(const Program& p, const std::vector<refs::OutputMask::Secret>& secrets)
        : m_program(p), m_secrets(secrets) {}

    base::Result<MaskedRun> run();

private:
    base::Status startOnTerminal(const base::Fd& errPipeWrite, int execWrite, int statusWrite);
    base::Status startOnPipes(int outWrite, int errWrite, int execWrite);
    [[noreturn]] void keepSession(int errWrite, int execWrite, int statusWrite);
    [[noreturn]] void execProgram(int execWrite);
    void loop();
    void onSignal(const signalfd_siginfo& info);
    void onReport(const Report& r);
    void onStopped(int sig);
    void onEnded(int status);
    void pumpInput();
    bool foreground(int fd) const { return fd >= 0 && ::tcgetpgrp(fd) == ::getpgrp(); }
    void takeTerminal();
    void giveTerminal();

    const Program& m_program;
    const std::vector<refs::OutputMask::Secret>& m_secrets;
    WaitableChildren m_waitable;
    Signals m_signals;

    bool m_onTerminal = false;  // the program runs on a pseudo-terminal of its own
    Pty m_pty;
    RawMode m_raw;
    base::Fd m_reports;  // from the keeper of the program's session
    pid_t m_keeper = -1;
    bool m_inputOnPty = false;
    std::string m_input;  // read from our terminal, not yet taken by the program's

    base::Fd m_tty;  // our controlling terminal, when the program may take it over
    bool m_gaveTerminal = false;

    pid_t m_pid = -1;  // the program, also its process group
    std::vector<Stream> m_streams;
    bool m_ended = false;
    int m_status = 0;
    std::optional<base::Error> m_outputError;
    std::string m_in;  // what the program wrote, wiped after each use
};

base::Result<MaskedRun> Supervisor::run() {
    m_onTerminal = ::isatty(STDOUT_FILENO) == 1;
    const bool sharedOutput = sameFile(STDOUT_FILENO, STDERR_FILENO);
    int execPipe[2], statusPipe[2] = {-1, -1}, outPipe[2] = {-1, -1}, errPipe[2] = {-1, -1};
    if (::pipe2(execPipe, O_CLOEXEC) != 0) return startStepError(m_program, "pipe", errno);
    base::Fd execRead(execPipe[0]), execWrite(execPipe[1]);
    // Each end is owned at once, so that every way out closes it.
    base::Fd outRead, outWrite, errRead, errWrite;
    if (m_onTerminal) {
        // Without pseudo-terminals (a bare container), pipes still mask.
        auto pty = openPty(STDOUT_FILENO);
        if (pty) {
            m_pty = std::move(*pty);
        } else {
            m_onTerminal = false;
        }
    }
    if (m_onTerminal) {
        m_inputOnPty = ::isatty(STDIN_FILENO) == 1;
        if (::pipe2(statusPipe, O_CLOEXEC) != 0) return startStepError(m_program, "pipe", errno);
        m_reports = base::Fd(statusPipe[0]);
        ::fcntl(m_pty.master.get(), F_SETFL, ::fcntl(m_pty.master.get(), F_GETFL) | O_NONBLOCK);
    } else {
        if (::pipe2(outPipe, O_CLOEXEC) != 0) return startStepError(m_program, "pipe", errno);
        outRead = base::Fd(outPipe[0]);
        outWrite = base::Fd(outPipe[1]);
        widen(outRead.get());
        m_tty = base::Fd(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
        if (!foreground(m_tty.get())) m_tty.reset();
    }
    if (!sharedOutput) {
        if (::pipe2(errPipe, O_CLOEXEC) != 0) return startStepError(m_program, "pipe", errno);
        errRead = base::Fd(errPipe[0]);
        errWrite = base::Fd(errPipe[1]);
        widen(errRead.get());
    }

    base::Fd statusWrite(statusPipe[1]);
    if (m_onTerminal) {
        TRY(startOnTerminal(errWrite, execWrite.get(), statusWrite.get()));
    } else {
        TRY(startOnPipes(outWrite.get(), sharedOutput ? outWrite.get() : errWrite.get(), execWrite.get()));
    }
    execWrite.reset();
    statusWrite.reset();
    outWrite.reset();
    errWrite.reset();

    if (m_onTerminal) {
        // The keeper names the program first, or says why it has none.
        Report r{};
        if (!base::readFull(m_reports.get(), &r, sizeof r).ok() || r.kind != 'P') {
            int err = EAGAIN;
            (void)base::readFull(execRead.get(), &err, sizeof err);
            int st = 0;
            while (::waitpid(m_keeper, &st, 0) < 0 && errno == EINTR) {
            }
            return startStepError(m_program, "fork", err);
        }
        m_pid = r.value;
    }
    // The exec pipe closes when the program has started; otherwise it says why not.
    int execErr = 0;
    if (base::readFull(execRead.get(), &execErr, sizeof execErr).ok()) {
        for (;;) {
            int st = 0;
            const pid_t reaped = ::waitpid(m_onTerminal ? m_keeper : m_pid, &st, 0);
            if (reaped >= 0 || errno != EINTR) break;
        }
        takeTerminal();
        return startError(m_program, execErr);
    }
    execRead.reset();

    if (m_onTerminal) {
        m_streams.push_back({{std::move(m_pty.master), refs::OutputMask(m_secrets)}, STDOUT_FILENO, &m_outputError});
        // Keys go to the program's terminal as they are; with our input
        // elsewhere, our terminal keeps its modes, and the keys that signal
        // reach us to be passed on.
        if (m_inputOnPty) m_raw.enter(STDIN_FILENO);
    } else {
        m_streams.push_back({{std::move(outRead), refs::OutputMask(m_secrets)}, STDOUT_FILENO, &m_outputError});
    }
    if (errRead.valid()) {
        m_streams.push_back({{std::move(errRead), refs::OutputMask(m_secrets)}, STDERR_FILENO, nullptr});
    }
    loop();
    for (auto& s : m_streams) s.drain(m_in);
    m_raw.restore();
    takeTerminal();
    base::wipe(m_input);
    MaskedRun out;
    out.status = m_status;
    out.outputError = std::move(m_outputError);
    return out;
}

// In the program's child, its descriptors in place: the signal state and
// core-file limit the program would have had without us, then the program.
// When it cannot start, why goes up the exec pipe.
void Supervisor::execProgram(int execWrite) {
    ::sigprocmask(SIG_SETMASK, &m_signals.oldMask(), nullptr);
    m_waitable.restore();
    base::restoreCoreFileLimit();
    const int err = tryExec(m_program);
    tell(execWrite, &err, sizeof err);
    ::_exit(127);
}

base::Status Supervisor::startOnPipes(int outWrite, int errWrite, int execWrite) {
    const pid_t pid = ::fork();
    if (pid < 0) return startStepError(m_program, "fork", errno);
    if (pid == 0) {
        ::setpgid(0, 0);
        // Our terminal goes to the program's group while it runs: the keys
        // that signal (Ctrl-C, Ctrl-Z) reach it, and it may read.
        if (m_tty.valid()) withoutTtou([&] { ::tcsetpgrp(m_tty.get(), ::getpid()); });
        moveTo(outWrite, STDOUT_FILENO);
        moveTo(errWrite, STDERR_FILENO);
        execProgram(execWrite);
    }
    // Set here too, so that it holds whichever of the two runs first.
    ::setpgid(pid, pid);
    m_pid = pid;
    if (m_tty.valid()) {
        m_gaveTerminal = true;
        withoutTtou([&] { ::tcsetpgrp(m_tty.get(), pid); });
    }
    return {};
}

base::Status Supervisor::startOnTerminal(const base::Fd& errWrite, int execWrite, int statusWrite) {
    const pid_t pid = ::fork();
    if (pid < 0) return startStepError(m_program, "fork", errno);
    if (pid == 0) keepSession(errWrite.valid() ? errWrite.get() : -1, execWrite, statusWrite);
    m_keeper = pid;
    return {};
}

// The keeper: leads the session of the program's terminal and waits for the
// program there. The program runs in a process group of its own under it:
// a group whose parent is in another session would be orphaned, and the
// kernel drops the stop signals (Ctrl-Z) that its terminal sends it.
void Supervisor::keepSession(int errWrite, int execWrite, int statusWrite) {
    auto fail = [&](int err) {
        tell(execWrite, &err, sizeof err);
        ::_exit(127);
    };
    ::setsid();
    const int slave = ::open(m_pty.slavePath.c_str(), O_RDWR);  // the session's terminal from now on
    if (slave < 0) fail(errno);
    ::ioctl(slave, TIOCSCTTY, 0);
    m_pty.master.reset();
    const pid_t pid = ::fork();
    if (pid < 0) fail(errno);
    if (pid == 0) {
        ::setpgid(0, 0);
        withoutTtou([&] { ::tcsetpgrp(slave, ::getpid()); });
        if (m_inputOnPty) ::dup2(slave, STDIN_FILENO);
        ::dup2(slave, STDOUT_FILENO);
        if (errWrite >= 0) {
            moveTo(errWrite, STDERR_FILENO);
        } else {
            ::dup2(slave, STDERR_FILENO);
        }
        if (slave > STDERR_FILENO) ::close(slave);
        execProgram(execWrite);
    }
    ::close(slave);
    Report named{'P', pid};
    tell(statusWrite, &named, sizeof named);
    ::close(execWrite);
    for (;;) {
        int st = 0;
        if (::waitpid(pid, &st, WUNTRACED) < 0) {
            if (errno == EINTR) continue;
            ::_exit(0);
        }
        const Report r = WIFSTOPPED(st) ? Report{'S', WSTOPSIG(st)} : Report{'W', st};
        tell(statusWrite, &r, sizeof r);
        if (r.kind == 'W') ::_exit(0);
    }
}

void Supervisor::loop() {
    while (!m_ended) {
        pollfd fds[6];
        nfds_t n = 0;
        fds[n++] = {m_signals.fd(), POLLIN, 0};
        const nfds_t firstStream = n;
        for (const auto& s : m_streams) fds[n++] = {s.from.valid() ? s.from.get() : -1, POLLIN, 0};
        const nfds_t statusAt = n;
        if (m_reports.valid()) fds[n++] = {m_reports.get(), POLLIN, 0};
        nfds_t inputAt = n;
        const bool masterOpen = !m_streams.empty() && m_streams[0].from.valid();
        if (m_onTerminal && m_inputOnPty && masterOpen) {
            // Keys are read only while the program's terminal can take them.
            if (m_input.empty()) {
                fds[n++] = {STDIN_FILENO, POLLIN, 0};
            } else {
                fds[n++] = {m_streams[0].from.get(), POLLOUT, 0};
            }
        } else {
            inputAt = n + 1;
        }
        if (::poll(fds, n, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (nfds_t i = firstStream; i < firstStream + m_streams.size(); ++i) {
            if (fds[i].revents != 0) m_streams[i - firstStream].readSome(m_in);
        }
        if (inputAt < n && fds[inputAt].revents != 0) pumpInput();
        if (m_reports.valid() && statusAt < n && fds[statusAt].revents != 0) {
            Report r{};
            if (base::readFull(m_reports.get(), &r, sizeof r).ok()) {
                onReport(r);
            } else {
                // The keeper is gone without a word: the program with it.
                m_reports.reset();
                onEnded(0);
            }
        }
        if (fds[0].revents != 0) {
            signalfd_siginfo info{};
            while (::read(m_signals.fd(), &info, sizeof info) == sizeof info) onSignal(info);
        }
    }
}

void Supervisor::onSignal(const signalfd_siginfo& info) {
    const int sig = static_cast<int>(info.ssi_signo);
    if (sig == SIGCHLD) {
        if (m_onTerminal) {
            // Only the keeper is our child; it reports on its pipe.
            int st = 0;
            (void)::waitpid(m_keeper, &st, WNOHANG);
            return;
        }
        int st = 0;
        for (;;) {
            const pid_t done = ::waitpid(m_pid, &st, WNOHANG | WUNTRACED);
            if (done <= 0) return;
            if (WIFSTOPPED(st)) {
                onStopped(WSTOPSIG(st));
            } else {
                onEnded(st);
                return;
            }
        }
    }
    if (sig == SIGWINCH) {
        if (m_onTerminal && !m_streams.empty() && m_streams[0].from.valid()) {
            copyWindowSize(STDOUT_FILENO, m_streams[0].from.get());
        }
        return;
    }
    if (sig == SIGCONT) return;  // ours; the program is continued in onStopped
    // A closed reader of ours, met by our own write, is handled there.
    if (sig == SIGPIPE && info.ssi_pid == static_cast<std::uint32_t>(::getpid())) return;
    if (m_pid > 0 && !m_ended) ::kill(m_pid, sig);
}

void Supervisor::onReport(const Report& r) {
    if (r.kind == 'S') {
        onStopped(r.value);
    } else if (r.kind == 'W') {
        int st = 0;
        while (::waitpid(m_keeper, &st, 0) < 0 && errno == EINTR) {
        }
        m_reports.reset();
        onEnded(r.value);
    }
}

void Supervisor::onStopped(int sig) {
    // Stopped by someone else (SIGSTOP): whoever did continues it.
    if (!terminalStop(sig)) return;
    m_raw.restore();
    takeTerminal();
    // Our job stops as the program's would have without us, and the shell
    // takes the terminal back; this returns once we are continued (at once,
    // when our group is orphaned and the kernel drops the signal).
    ::kill(0, sig);
    if (m_onTerminal) {
        if (foreground(STDOUT_FILENO)) {
            if (m_inputOnPty) m_raw.enter(STDIN_FILENO);
            if (!m_streams.empty() && m_streams[0].from.valid()) {
                copyWindowSize(STDOUT_FILENO, m_streams[0].from.get());
            }
        }
    } else if (m_tty.valid() && foreground(m_tty.get())) {
        giveTerminal();
    }
    ::kill(-m_pid, SIGCONT);
}

void Supervisor::onEnded(int status) {
    m_ended = true;
    m_status = status;
}

void Supervisor::pumpInput() {
    const int master = m_streams[0].from.get();
    if (m_input.empty()) {
        m_input.resize(4096);
        const ssize_t n = ::read(STDIN_FILENO, m_input.data(), m_input.size());
        if (n <= 0) {
            base::wipe(m_input);
            // Our input ended or failed: the program's terminal stays open,
            // as a terminal does, but gets nothing more from us.
            if (n == 0 || (errno != EINTR && errno != EAGAIN)) m_inputOnPty = false;
            return;
        }
        m_input.resize(static_cast<std::size_t>(n));
    }
    const ssize_t w = ::write(master, m_input.data(), m_input.size());
    if (w > 0) {
        base::wipe(m_input.data(), static_cast<std::size_t>(w));
        m_input.erase(0, static_cast<std::size_t>(w));
    }
}

void Supervisor::takeTerminal() {
    if (!m_gaveTerminal || !m_tty.valid()) return;
    withoutTtou([&] { ::tcsetpgrp(m_tty.get(), ::getpgrp()); });
    m_gaveTerminal = false;
}

void Supervisor::giveTerminal() {
    withoutTtou([&] { ::tcsetpgrp(m_tty.get(), m_pid); });
    m_gaveTerminal = true;
}

}  // namespace

base::Result<MaskedRun> runMasked(const Program& p, const std::vector<refs::OutputMask::Secret>& secrets) {
    Supervisor s(p, secrets);
    return s.run();
}

void endBySignal(int sig) {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    ::sigaction(sig, &dfl, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(sig);
    ::_exit(128 + sig);
}

}  // namespace vestrane::exec
