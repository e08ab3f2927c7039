#include "base/quote.h"

#include "base/hex.h"
#include "base/utf8.h"

#include <algorithm>
#include <iterator>

namespace vestrane::base {

namespace {

struct Range {
    std::uint32_t lo;
    std::uint32_t hi;
};

constexpr Range kPrintable[] = {
#include "printable_table.inc"
};

void appendHex(std::string& out, std::uint32_t v, int digits) {
    for (int i = digits - 1; i >= 0; --i) out.push_back(kHexLower[(v >> (4 * i)) & 0xF]);
}

}  // namespace

bool isPrintable(std::uint32_t cp) {
    if (cp < 0x80) return cp >= 0x20 && cp < 0x7F;
    auto it = std::upper_bound(std::begin(kPrintable), std::end(kPrintable), cp,
                               [](std::uint32_t v, const Range& r) { return v < r.lo; });
    if (it == std::begin(kPrintable)) return false;
    --it;
    return cp <= it->hi;
}

std::string quote(std::string_view s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    std::string out;
    out.reserve(n + 2);
    out.push_back('"');
    std::size_t i = 0;
    while (i < n) {
        // Plain ASCII, most of any text, goes in a run at a time.
        std::size_t run = i;
        while (run < n && p[run] >= 0x20 && p[run] < 0x7F && p[run] != '"' && p[run] != '\\') ++run;
        if (run > i) {
            out.append(s.data() + i, run - i);
            i = run;
            continue;
        }
        std::uint32_t cp = 0;
        const std::size_t len = utf8SeqLen(p + i, n - i, cp);
        if (len == 0) {
            out += "\\x";
            appendHex(out, p[i], 2);
            ++i;
            continue;
        }
        if (cp == '"' || cp == '\\') {
            out.push_back('\\');
            out.push_back(static_cast<char>(cp));
        } else if (isPrintable(cp)) {
            out.append(s.data() + i, len);
        } else {
            switch (cp) {
                case '\a': out += "\\a"; break;
                case '\b': out += "\\b"; break;
                case '\f': out += "\\f"; break;
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                case '\v': out += "\\v"; break;
                default:
                    if (cp < 0x20 || cp == 0x7F) {
                        out += "\\x";
                        appendHex(out, cp, 2);
                    } else if (cp < 0x10000) {
                        out += "\\u";
                        appendHex(out, cp, 4);
                    } else {
                        out += "\\U";
                        appendHex(out, cp, 8);
                    }
            }
        }
        i += len;
    }
    out.push_back('"');
    return out;
}

}  // namespace vestrane::base
