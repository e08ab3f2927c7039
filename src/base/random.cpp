#include "base/random.h"

#include <sys/random.h>

#include <cerrno>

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

}  // namespace vestrane::base
