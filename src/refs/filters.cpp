/*
 * Maps filter names to the four filters and writes a value through one of them into a secret
 * buffer. applyFilter wipes the output and reserves the worst-case size from longest, so the
 * buffer never reallocates while the value is written. It then calls toJson, toShell, base64 or
 * percent-encoding. Only json and shell can fail, on input they cannot write.
 */
#include "refs/filters.h"

#include <cstdint>

#include "base/base64.h"
#include "base/hex.h"
#include "base/utf8.h"

namespace vestrane::refs {

namespace {

// Writes the low 16 bits as four upper-case hex digits. escapeInJson only passes code points up to
// 0xFFFF, so no surrogate pair is needed.
void appendUnicodeEscape(std::string& out, std::uint32_t cp) {
    out += "\\u";
    base::appendHexByte(out, static_cast<unsigned char>(cp >> 8), base::kHexUpper);
    base::appendHexByte(out, static_cast<unsigned char>(cp), base::kHexUpper);
}

// JSON leaves DEL, the C1 controls, U+2028/9 and the non-characters free,
// but YAML does not take them raw (and reads U+2028/9 as line breaks), so
// they are escaped too: the literal then means the same to both.
bool escapeInJson(std::uint32_t cp) {
    return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029 || cp == 0xFEFF ||
           cp == 0xFFFE || cp == 0xFFFF;
}

base::Status toJson(std::string_view in, std::string& out) {
    out += '"';
    const auto* p = reinterpret_cast<const unsigned char*>(in.data());
    for (std::size_t i = 0; i < in.size();) {
        std::uint32_t cp = 0;
        const std::size_t len = base::utf8SeqLen(p + i, in.size() - i, cp);
        if (len == 0) return base::Error("the value is not valid UTF-8, which a JSON string cannot hold");
        switch (cp) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (escapeInJson(cp)) {
                    appendUnicodeEscape(out, cp);
                } else {
                    // Characters needing no escape are copied as their original bytes, so the
                    // literal stays UTF-8 like the input.
                    out.append(in.substr(i, len));
                }
        }
        i += len;
    }
    out += '"';
    return {};
}

base::Status toShell(std::string_view in, std::string& out) {
    if (in.find('\0') != std::string_view::npos) {
        return base::Error("the value holds a NUL byte, which a shell word cannot carry");
    }
    out += '\'';
    for (const char c : in) {
        if (c == '\'') {
            // Inside single quotes only the quote is special, so each one closes the quote, adds
            // an escaped quote and reopens: it's becomes 'it'\''s'.
            out += "'\\''";
        } else {
            out += c;
        }
    }
    out += '\'';
    return {};
}

void toUrl(std::string_view in, std::string& out) {
    for (const char c : in) base::appendPercentEncoded(out, static_cast<unsigned char>(c));
}

std::size_t longest(Filter f, std::size_t n) {
    switch (f) {
        case Filter::Json:
            return 6 * n + 2;  // every character a \u escape
        case Filter::Shell:
            return 4 * n + 2;  // every byte a quote
        case Filter::Base64:
            // Four characters for each started group of three bytes, padding included: 4 bytes
            // give (4+2)/3*4 = 8.
            return (n + 2) / 3 * 4;
        case Filter::UrlEncode:
            // Each byte is at most "%XX".
            return 3 * n;
    }
    return n;
}

}  // namespace

std::optional<Filter> filterNamed(std::string_view name) {
    for (const Filter f : {Filter::Json, Filter::Shell, Filter::Base64, Filter::UrlEncode}) {
        // Comparing against filterName keeps the two functions in step; matching is exact and
        // case-sensitive.
        if (filterName(f) == name) return f;
    }
    return std::nullopt;
}

std::string_view filterName(Filter f) {
    switch (f) {
        case Filter::Json:
            return "json";
        case Filter::Shell:
            return "shell";
        case Filter::Base64:
            return "base64";
        case Filter::UrlEncode:
            return "urlencode";
    }
    return {};
}

base::Status applyFilter(Filter f, std::string_view in, base::SecretString& out) {
    std::string& buf = out.bytes();
    base::wipe(buf);
    // Room for the longest result at once: a buffer that grew would leave
    // part of the value behind in the memory it gave up.
    buf.reserve(longest(f, in.size()));
    switch (f) {
        case Filter::Json:
            return toJson(in, buf);
        case Filter::Shell:
            return toShell(in, buf);
        case Filter::Base64: {
            // base64Encode returns its own string, which is wiped once it is copied into the
            // reserved buffer.
            std::string encoded = base::base64Encode(in);
            buf.assign(encoded);
            base::wipe(encoded);
            return {};
        }
        case Filter::UrlEncode:
            toUrl(in, buf);
            return {};
    }
    return {};
}

}  // namespace vestrane::refs
