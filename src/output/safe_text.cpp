#include "output/safe_text.h"

#include <cstdint>

#include "base/hex.h"
#include "base/utf8.h"

namespace vestrane::output {

namespace {

bool isBidiControl(std::uint32_t cp) { return (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069); }

void appendCodePoint(std::string& out, std::uint32_t cp) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += base::kHexLower[(cp >> shift) & 0xF];
}

void appendControl(std::string& out, unsigned char c) {
    switch (c) {
        case '\a': out += "\\a"; return;
        case '\b': out += "\\b"; return;
        case '\f': out += "\\f"; return;
        case '\n': out += "\\n"; return;
        case '\r': out += "\\r"; return;
        case '\t': out += "\\t"; return;
        case '\v': out += "\\v"; return;
        default:
            out += "\\x";
            base::appendHexByte(out, c);
    }
}

// True when every byte is printable ASCII (or a kept line break): the
// common case, written as it is.
bool plain(std::string_view text, Lines lines) {
    for (const unsigned char c : text) {
        if (c >= 0x20 && c < 0x7F) continue;
        if (lines == Lines::Keep && (c == '\n' || c == '\t')) continue;
        return false;
    }
    return true;
}

}  // namespace

std::string terminalSafe(std::string_view text, Lines lines) {
    if (plain(text, lines)) return std::string(text);
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::string out;
    out.reserve(n + 16);
    std::size_t i = 0;
    while (i < n) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            if ((c >= 0x20 && c < 0x7F) || (lines == Lines::Keep && (c == '\n' || c == '\t'))) {
                out += static_cast<char>(c);
            } else {
                appendControl(out, c);
            }
            ++i;
            continue;
        }
        std::uint32_t cp = 0;
        const std::size_t len = base::utf8SeqLen(p + i, n - i, cp);
        if (len == 0) {
            // Not UTF-8: a lone 0x9b is the 8-bit CSI to some terminals.
            out += "\\x";
            base::appendHexByte(out, c);
            ++i;
            continue;
        }
        if (cp <= 0x9F || isBidiControl(cp)) {
            appendCodePoint(out, cp);
        } else {
            out.append(text.substr(i, len));
        }
        i += len;
    }
    return out;
}

void writeField(Writer& w, std::string_view text, Lines lines) {
    if (!w.isTerminal() || plain(text, lines)) {
        w.write(text);
        return;
    }
    w.write(terminalSafe(text, lines));
}

}  // namespace vestrane::output
