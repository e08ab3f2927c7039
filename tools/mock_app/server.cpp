/*
 * Sets up a Unix stream socket for the mock app and runs its accept loop, which hands each
 * accepted connection to App::serve on a detached thread of its own. listenOn must succeed before
 * acceptLoop can be given its descriptor.
 */
#include "server.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace vestrane::mock {

base::Result<base::Fd> listenOn(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The check keeps one byte free, so the zeroed addr still ends in a NUL after the copy.
    if (path.size() >= sizeof addr.sun_path) return base::Error("socket path too long: " + path);
    std::memcpy(addr.sun_path, path.data(), path.size());
    base::Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid()) return base::Error::fromErrno("socket", errno);
    // A socket file left by an earlier run that died would make bind fail.
    ::unlink(path.c_str());
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        return base::Error::fromErrno("bind " + path, errno);
    }
    if (::listen(fd.get(), 128) != 0) return base::Error::fromErrno("listen", errno);
    return fd;
}

base::Error acceptLoop(const base::Fd& listener, App& app) {
    while (true) {
        const int c = ::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            if (errno == EMFILE || errno == ENFILE) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                continue;
            }
            return base::Error::fromErrno("accept", errno);
        }
        // The thread holds app by reference, so app must outlive every connection thread.
        std::thread([&app, conn = base::Fd(c)]() mutable { app.serve(std::move(conn)); }).detach();
    }
}

}  // namespace vestrane::mock
