#include "base/io.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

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

Result<std::string> readAll(int fd, std::string_view what, std::size_t limit) {
    std::string out;
    char buf[8192];
    for (;;) {
        const ssize_t r = ::read(fd, buf, sizeof buf);
        if (r < 0) {
            if (errno == EINTR) continue;
            return Error::fromErrno(what, errno);
        }
        if (r == 0) return out;
        out.append(buf, static_cast<std::size_t>(r));
        if (out.size() > limit) return Error(std::string(what) + ": more than " + std::to_string(limit) + " bytes", kTooLarge);
    }
}

Status readFull(int fd, void* data, std::size_t n) {
    auto* p = static_cast<char*>(data);
    std::size_t got = 0;
    while (got < n) {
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
