#pragma once

#include <cstddef>

#include "base/error.h"

namespace vestrane::base {

// Fills `buf` with `n` bytes from the operating system's cryptographic
// random source (getrandom). Fails rather than return weak bytes.
Status fillRandom(void* buf, std::size_t n);

// The same bytes for identifiers (the session ID, request IDs): unpredictable
// but not key material, so they are drawn a block at a time and handed out
// from it, one system call for a whole command. Keys take fillRandom.
Status fillRandomID(void* buf, std::size_t n);

}  // namespace vestrane::base
