// Terminals for a program that runs under the output mask: a new
// pseudo-terminal for it, the real one put in raw mode while it runs, and
// its window size passed on.
#pragma once

#include <termios.h>

#include <optional>
#include <string>

#include "base/error.h"
#include "base/io.h"

namespace vestrane::exec {

// Whether descriptors `a` and `b` reach the same file: the same terminal,
// the same pipe, the same file of a file system.
bool sameFile(int a, int b);

// A new pseudo-terminal: the end that we keep, and the name of the end
// the program gets.
struct Pty {
    base::Fd master;
    std::string slavePath;
};

// Opens a pseudo-terminal whose modes and window size are those of the
// terminal `like`.
base::Result<Pty> openPty(int like);

// Copies the window size of terminal `from` to the pseudo-terminal whose
// master is `to`; the program on it learns of the change by SIGWINCH.
void copyWindowSize(int from, int to);

// The modes of a terminal, put back when the program stops or ends, or this
// object goes: raw mode lets every key (Ctrl-C and Ctrl-Z among them) reach
// the program's own terminal, which acts on them as ours would have.
class RawMode {
public:
    RawMode() = default;
    ~RawMode() { restore(); }
    RawMode(const RawMode&) = delete;
    RawMode& operator=(const RawMode&) = delete;

    // Puts terminal `fd` in raw mode, remembering its modes the first time.
    void enter(int fd);
    // Puts the remembered modes back; nothing when there are none.
    void restore();

private:
    int m_fd = -1;
    std::optional<termios> m_saved;
    bool m_raw = false;
};

}  // namespace vestrane::exec
