// Hexadecimal digits, the one table of them, and the percent-encoding that
// writes bytes with them.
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

// Appends `b` as a URL component has it: the unreserved characters (A-Z a-z
// 0-9 - . _ ~) as they are, any other byte as "%XX" in upper case.
inline void appendPercentEncoded(std::string& out, unsigned char b) {
    if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '-' || b == '.' ||
        b == '_' || b == '~') {
        out += static_cast<char>(b);
        return;
    }
    out += '%';
    appendHexByte(out, b, kHexUpper);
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

// The value of hex digit `c` in either case, or -1 when it is none.
inline int hexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace vestrane::base
