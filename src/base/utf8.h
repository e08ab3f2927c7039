// UTF-8 decoding and Unicode white space, shared by the JSON writer,
// quoting and the trimming of user-given names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vestrane::base {

// Length of the valid UTF-8 sequence at `p` (at most `n` bytes), or 0 when
// the bytes there do not form one. Overlong forms, surrogates and code points
// past U+10FFFF are invalid.
inline std::size_t utf8SeqLen(const unsigned char* p, std::size_t n, std::uint32_t& cp) {
    const unsigned char c = p[0];
    if (c < 0x80) {
        cp = c;
        return 1;
    }
    if (c < 0xC2) return 0;
    if (c < 0xE0) {
        if (n < 2 || (p[1] & 0xC0) != 0x80) return 0;
        cp = (std::uint32_t(c & 0x1F) << 6) | (p[1] & 0x3F);
        return 2;
    }
    if (c < 0xF0) {
        if (n < 3 || (p[1] & 0xC0) != 0x80 || (p[2] & 0xC0) != 0x80) return 0;
        if (c == 0xE0 && p[1] < 0xA0) return 0;
        if (c == 0xED && p[1] >= 0xA0) return 0;
        cp = (std::uint32_t(c & 0x0F) << 12) | (std::uint32_t(p[1] & 0x3F) << 6) | (p[2] & 0x3F);
        return 3;
    }
    if (c < 0xF5) {
        if (n < 4 || (p[1] & 0xC0) != 0x80 || (p[2] & 0xC0) != 0x80 || (p[3] & 0xC0) != 0x80) return 0;
        if (c == 0xF0 && p[1] < 0x90) return 0;
        if (c == 0xF4 && p[1] >= 0x90) return 0;
        cp = (std::uint32_t(c & 0x07) << 18) | (std::uint32_t(p[1] & 0x3F) << 12) |
             (std::uint32_t(p[2] & 0x3F) << 6) | (p[3] & 0x3F);
        return 4;
    }
    return 0;
}

// The characters of Unicode's White_Space property.
bool isUnicodeSpace(std::uint32_t cp);

// `s` without leading and trailing white space. A byte that does not start
// valid UTF-8 counts as a character that is not space (an overlong space
// is not trimmed).
std::string_view trimSpace(std::string_view s);

// True for a string that is empty or holds only white space.
inline bool isBlank(std::string_view s) { return trimSpace(s).empty(); }

}  // namespace vestrane::base
