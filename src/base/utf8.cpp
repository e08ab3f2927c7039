#include "base/utf8.h"

namespace vestrane::base {

bool isUnicodeSpace(std::uint32_t cp) {
    switch (cp) {
        case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
        case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            return cp >= 0x2000 && cp <= 0x200A;
    }
}

namespace {

// The length of the space character at `p`, or 0 when none starts there.
std::size_t spaceAt(const unsigned char* p, std::size_t n) {
    std::uint32_t cp = 0;
    const std::size_t len = utf8SeqLen(p, n, cp);
    return len != 0 && isUnicodeSpace(cp) ? len : 0;
}

}  // namespace

std::string_view trimSpace(std::string_view s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    std::size_t begin = 0;
    while (begin < s.size()) {
        const std::size_t len = spaceAt(p + begin, s.size() - begin);
        if (len == 0) break;
        begin += len;
    }
    std::size_t end = s.size();
    while (end > begin) {
        // The last character starts at most three continuation bytes back.
        std::size_t start = end - 1;
        while (start > begin && end - start < 4 && (p[start] & 0xC0) == 0x80) --start;
        if (spaceAt(p + start, end - start) != end - start) break;
        end = start;
    }
    return s.substr(begin, end - begin);
}

}  // namespace vestrane::base
