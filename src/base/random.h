#pragma once

#include <cstddef>

#include "base/error.h"

namespace vestrane::base {

// Fills `buf` with `n` bytes from the operating system's cryptographic
// random source (getrandom). Fails rather than return weak bytes.
Status fillRandom(void* buf, std::size_t n);

}  // namespace vestrane::base
