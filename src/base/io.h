// Thin wrappers over read/write that name the call in their errors.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vestrane::base {

// Writes all `n` bytes, retrying short writes. Uses send(MSG_NOSIGNAL) on
// sockets so a closed peer gives an error instead of SIGPIPE. Errors read
// "<what>: <strerror>".
Status writeAll(int fd, const void* data, std::size_t n, std::string_view what = "write");

// Writes `a` then `b` with as few system calls as the kernel allows: one
// sendmsg (MSG_NOSIGNAL) on a socket, one writev elsewhere, when nothing is
// cut short. `written` gets how many bytes went out, also on failure, so that
// a caller can tell which part failed. Errors read as writeAll's.
Status writeAll2(int fd, std::string_view a, std::string_view b, std::string_view what = "write",
                 std::size_t* written = nullptr);

// Writes every piece of `pieces` in order, gathered into as few system
// calls as the kernel allows (sendmsg with MSG_NOSIGNAL on a socket, writev
// elsewhere). Errors read as writeAll's.
// `written`, when given, gets how many bytes went out, also on failure.
Status writeAllPieces(int fd, std::span<const std::string_view> pieces, std::string_view what = "write",
                      std::size_t* written = nullptr);

// More bytes than a reader takes.
inline constexpr ErrCode kTooLarge{"too_large"};

// Reads `fd` to its end. Errors read "<what>: <strerror>"; more than `limit`
// bytes stop the read with an error that carries kTooLarge. `expect` is the
// size of the regular file `fd` reads, when the caller knows it: the bytes
// are read straight into room for that many and one more, and a read that
// ends short of the room has met the file's end.
Result<std::string> readAll(int fd, std::string_view what, std::size_t limit = SIZE_MAX, std::size_t expect = 0);

using Deadline = std::optional<std::chrono::steady_clock::time_point>;

// What readFull gives when its deadline passes first.
inline constexpr ErrCode kTimeout{"io.timeout"};

// Reads exactly `n` bytes. An end of stream before the first byte is the
// EOF error, part-way through it is the unexpected-EOF error. With a
// deadline, waiting for the bytes stops there ("read: i/o timeout").
Status readFull(int fd, void* data, std::size_t n, Deadline deadline = std::nullopt);

// A file descriptor that closes itself.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : m_fd(fd) {}
    Fd(Fd&& o) noexcept : m_fd(o.release()) {}
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) {
            reset();
            m_fd = o.release();
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    int release() {
        int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    // Closes the descriptor and reports the result of close(2).
    Status close();
    void reset();

private:
    int m_fd = -1;
};

}  // namespace vestrane::base
