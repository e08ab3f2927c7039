// Shared by the fuzz targets: a loud stop that libFuzzer records as a crash.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace vestrane::fuzz {

[[noreturn]] inline void fail(std::string_view what, std::string_view a = {}, std::string_view b = {}) {
    std::fprintf(stderr, "invariant broken: %.*s\n", static_cast<int>(what.size()), what.data());
    if (!a.empty()) std::fprintf(stderr, "  first:  %.*s\n", static_cast<int>(a.size()), a.data());
    if (!b.empty()) std::fprintf(stderr, "  second: %.*s\n", static_cast<int>(b.size()), b.data());
    std::abort();
}

}  // namespace vestrane::fuzz
