// Hexadecimal digits, the one table of them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vestrane::base {

inline constexpr char kHexLower[] = "0123456789abcdef";
inline constexpr char kHexUpper[] = "0123456789ABCDEF";

// Appends the two digits of `b`, lower case unless `digits` says otherwise.
inline void appendHexByte(std::string& out, unsigned char b, const char* digits = kHexLower) {
    out += digits[b >> 4];
    out += digits[b & 0xF];
}

// `n` bytes as 2n lower-case digits.
inline std::string hexEncode(const void* data, std::size_t n) {
    const auto* p = static_cast<const unsigned char*>(data);
    std::string out;
    out.reserve(n * 2);
    for (std::size_t i = 0; i < n; ++i) appendHexByte(out, p[i]);
    return out;
}
inline std::string hexEncode(std::string_view bytes) { return hexEncode(bytes.data(), bytes.size()); }

}  // namespace vestrane::base
