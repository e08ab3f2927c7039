#include "base/io.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace vestrane::base {

Status writeAll(int fd, const void* data, std::size_t n, std::string_view what) {
    const auto* p = static_cast<const char*>(data);
    bool useSend = true;
    while (n > 0) {
        ssize_t w;
        if (useSend) {
            w = ::send(fd, p, n, MSG_NOSIGNAL);
            if (w < 0 && errno == ENOTSOCK) {
                useSend = false;
                continue;
            }
        } else {
            w = ::write(fd, p, n);
        }
        if (w < 0) {
            if (errno == EINTR) continue;
            return Error::fromErrno(what, errno);
        }
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return {};
}

Status writeAll2(int fd, std::string_view a, std::string_view b, std::string_view what, std::size_t* written) {
    const std::string_view pieces[] = {a, b};
    return writeAllPieces(fd, pieces, what, written);
}

Status writeAllPieces(int fd, std::span<const std::string_view> pieces, std::string_view what,
                      std::size_t* written) {
    constexpr std::size_t kBatch = 1024;  // IOV_MAX on Linux
    iovec iov[kBatch];
    std::size_t next = 0;     // the first piece not yet handed to the kernel whole
    std::size_t skipped = 0;  // bytes of pieces[next] already written
    bool useSend = true;
    std::size_t done = 0;
    Status status;
    while (next < pieces.size()) {
        std::size_t count = 0;
        for (std::size_t k = next; k < pieces.size() && count < kBatch; ++k) {
            const std::string_view piece = k == next ? pieces[k].substr(skipped) : pieces[k];
            if (piece.empty()) continue;
            iov[count++] = {const_cast<char*>(piece.data()), piece.size()};
        }
        if (count == 0) break;
        ssize_t w;
        if (useSend) {
            msghdr msg{};
            msg.msg_iov = iov;
            msg.msg_iovlen = count;
            w = ::sendmsg(fd, &msg, MSG_NOSIGNAL);
            if (w < 0 && errno == ENOTSOCK) {
                useSend = false;
                continue;
            }
        } else {
            w = ::writev(fd, iov, static_cast<int>(count));
        }
        if (w < 0) {
            if (errno == EINTR) continue;
            status = Error::fromErrno(what, errno);
            break;
        }
        done += static_cast<std::size_t>(w);
        // Move past what went out.
        auto left = static_cast<std::size_t>(w);
        while (next < pieces.size()) {
            const std::size_t rest = pieces[next].size() - skipped;
            if (left < rest) {
                skipped += left;
                break;
            }
            left -= rest;
            skipped = 0;
            ++next;
        }
    }
    if (written) *written = done;
    return status;
}

Result<std::string> readAll(int fd, std::string_view what, std::size_t limit, std::size_t expect) {
    // Read in place: no buffer on the stack keeps a copy of what may be a
    // secret.
    std::string out;
    const std::size_t most = limit == SIZE_MAX ? limit : limit + 1;
    out.resize(std::min(expect > 0 ? expect + 1 : std::size_t(8192), most));
    std::size_t used = 0;
    for (;;) {
        if (used == out.size()) out.resize(std::min(out.size() * 2, most));
        const ssize_t r = ::read(fd, out.data() + used, out.size() - used);
        if (r < 0) {
            if (errno == EINTR) continue;
            return Error::fromErrno(what, errno);
        }
        if (r == 0) {
            out.resize(used);
            return out;
        }
        used += static_cast<std::size_t>(r);
        if (used > limit) {
            return Error(std::string(what) + ": more than " + std::to_string(limit) + " bytes", kTooLarge);
        }
        if (expect > 0 && used < out.size()) {
            out.resize(used);
            return out;
        }
    }
}

namespace {

// Waits until `fd` can be read or `deadline` passes; false for the latter.
Result<bool> readableBefore(int fd, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        const int rc = ::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 1 << 30)));
        if (rc > 0) return true;
        if (rc < 0 && errno != EINTR) return Error::fromErrno("poll", errno);
    }
}

}  // namespace

Status readFull(int fd, void* data, std::size_t n, Deadline deadline) {
    auto* p = static_cast<char*>(data);
    std::size_t got = 0;
    while (got < n) {
        if (deadline && !TRY(readableBefore(fd, *deadline))) return Error("read: i/o timeout", kTimeout);
        ssize_t r = ::read(fd, p + got, n - got);
        if (r < 0) {
            if (errno == EINTR) continue;
            return Error::fromErrno("read", errno);
        }
        if (r == 0) return got == 0 ? errEof() : errUnexpectedEof();
        got += static_cast<std::size_t>(r);
    }
    return {};
}

Status Fd::close() {
    if (m_fd < 0) return {};
    int fd = release();
    if (::close(fd) != 0) return Error::fromErrno("close", errno);
    return {};
}

void Fd::reset() {
    if (m_fd >= 0) ::close(release());
}

}  // namespace vestrane::base
