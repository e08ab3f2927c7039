#include "base/random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

namespace vestrane::base {

Status fillRandom(void* buf, std::size_t n) {
    auto* p = static_cast<unsigned char*>(buf);
    while (n > 0) {
        ssize_t r = ::getrandom(p, n, 0);
        if (r < 0) {
            if (errno == EINTR) continue;
            return Error::fromErrno("getrandom", errno);
        }
        p += r;
        n -= static_cast<std::size_t>(r);
    }
    return {};
}

Status fillRandomID(void* buf, std::size_t n) {
    struct Pool {
        unsigned char bytes[64];
        std::size_t left = 0;
    };
    thread_local Pool pool;
    if (n > sizeof pool.bytes) return fillRandom(buf, n);
    if (pool.left < n) {
        TRY(fillRandom(pool.bytes, sizeof pool.bytes));
        pool.left = sizeof pool.bytes;
    }
    unsigned char* from = pool.bytes + sizeof pool.bytes - pool.left;
    std::memcpy(buf, from, n);
    std::memset(from, 0, n);
    pool.left -= n;
    return {};
}

}  // namespace vestrane::base
