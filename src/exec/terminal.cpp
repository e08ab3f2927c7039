/*
 * Terminal helpers for the masked run. sameFile tells whether two descriptors reach one file,
 * openPty opens a pseudo-terminal whose slave starts with the modes and window size of another
 * terminal, copyWindowSize passes a size on, and RawMode switches a terminal to raw mode and back.
 */
#include "exec/terminal.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace vestrane::exec {

bool sameFile(int a, int b) {
    struct stat sa {}, sb {};
    if (::fstat(a, &sa) != 0 || ::fstat(b, &sb) != 0) return false;
    // Two character devices count as one when their device numbers match, whichever nodes reached
    // them.
    if (S_ISCHR(sa.st_mode) && S_ISCHR(sb.st_mode)) return sa.st_rdev == sb.st_rdev;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

base::Result<Pty> openPty(int like) {
    Pty pty;
    pty.master = base::Fd(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!pty.master.valid()) return base::Error::fromErrno("open a pseudo-terminal", errno);
    if (::grantpt(pty.master.get()) != 0 || ::unlockpt(pty.master.get()) != 0) {
        return base::Error::fromErrno("open a pseudo-terminal", errno);
    }
    char name[128];
    if (::ptsname_r(pty.master.get(), name, sizeof name) != 0) {
        return base::Error::fromErrno("open a pseudo-terminal", errno);
    }
    pty.slavePath = name;
    // The program's terminal starts as ours is: echo, line editing, the
    // control characters the user is used to.
    base::Fd slave(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!slave.valid()) return base::Error::fromErrno("open " + pty.slavePath, errno);
    termios modes {};
    // When `like` gives no modes, the slave keeps its defaults; this is not a failure.
    if (::tcgetattr(like, &modes) == 0) ::tcsetattr(slave.get(), TCSANOW, &modes);
    copyWindowSize(like, pty.master.get());
    return pty;
}

void copyWindowSize(int from, int to) {
    winsize size {};
    if (::ioctl(from, TIOCGWINSZ, &size) == 0) ::ioctl(to, TIOCSWINSZ, &size);
}

void RawMode::enter(int fd) {
    // Modes are saved on the first enter only, so entering again after restore starts from the
    // original modes, never from raw ones.
    if (!m_saved) {
        termios saved {};
        if (::tcgetattr(fd, &saved) != 0) return;
        m_saved = saved;
        m_fd = fd;
    }
    termios raw = *m_saved;
    ::cfmakeraw(&raw);
    // Output is already processed by the program's terminal.
    raw.c_oflag = m_saved->c_oflag & ~static_cast<tcflag_t>(OPOST);
    // TCSADRAIN lets pending output go out under the old modes first; EINTR retries.
    while (::tcsetattr(m_fd, TCSADRAIN, &raw) != 0 && errno == EINTR) {
    }
    m_raw = true;
}

void RawMode::restore() {
    // Without an earlier enter, or a second time, this does nothing.
    if (!m_raw || !m_saved) return;
    while (::tcsetattr(m_fd, TCSADRAIN, &*m_saved) != 0 && errno == EINTR) {
    }
    m_raw = false;
}

}  // namespace vestrane::exec
