#include "base/wipe.h"

#include <string.h>

namespace vestrane::base {

void wipe(void* p, std::size_t n) {
    if (p && n) ::explicit_bzero(p, n);
}

void wipe(std::string& s) {
    // Growing to the capacity never reallocates, and makes every byte of the
    // storage part of the string, so that all of it can be cleared.
    s.resize(s.capacity());
    wipe(s.data(), s.size());
    s.clear();
}

}  // namespace vestrane::base
