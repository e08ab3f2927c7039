#include "json/json.h"

#include "base/hex.h"
#include "base/utf8.h"
#include "base/wipe.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include <boost/json/monotonic_resource.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/stream_parser.hpp>

namespace vestrane::json {

namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";


// The bytes of an eight-byte word that need a look (a control character,
// anything past ASCII, one of " \\ < > &) as their high bits. Bits above a
// marked byte may be marked wrongly, the lowest one never is: it shows where
// the plain run ends.
std::uint64_t attention(std::uint64_t w) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
    auto has = [&](unsigned char c) {
        const std::uint64_t x = w ^ (kOnes * c);
        return (x - kOnes) & ~x & kHigh;
    };
    const std::uint64_t below20 = (w - kOnes * 0x20) & ~w & kHigh;
    return (w & kHigh) | below20 | has('"') | has('\\') | has('<') | has('>') | has('&');
}

// The most one input byte can become: a control character or a byte of
// invalid UTF-8 is written as six.
constexpr std::size_t kMaxEscapeGrowth = 6;

// Copies a name of a few bytes (the names of records' members), without
// the call a copy of variable length is.
inline void copyName(char* d, std::string_view name) {
    const std::size_t n = name.size();
    const char* s = name.data();
    if (n >= 8 && n <= 16) {
        std::uint64_t head, tail;
        std::memcpy(&head, s, 8);
        std::memcpy(&tail, s + n - 8, 8);
        std::memcpy(d + n - 8, &tail, 8);
        std::memcpy(d, &head, 8);
    } else if (n >= 4 && n < 8) {
        std::uint32_t head, tail;
        std::memcpy(&head, s, 4);
        std::memcpy(&tail, s + n - 4, 4);
        std::memcpy(d + n - 4, &tail, 4);
        std::memcpy(d, &head, 4);
    } else if (n < 4) {
        for (std::size_t i = 0; i < n; ++i) d[i] = s[i];
    } else {
        std::memcpy(d, s, n);
    }
}

// The byte offset of the lowest marked byte of a word read from memory.
std::size_t firstMarked(std::uint64_t marks) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    return static_cast<std::size_t>(__builtin_ctzll(marks) >> 3);
#else
    return static_cast<std::size_t>(__builtin_clzll(marks) >> 3);
#endif
}

// The `n` (< 8) bytes at `p` as a word read from memory, the rest spaces;
// in a few fixed-size loads, since a copy of variable length is a call.
std::uint64_t loadPadded(const unsigned char* p, std::size_t n) {
    constexpr std::uint64_t kSpaces = 0x2020202020202020ULL;
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    std::uint64_t w = 0;
    std::size_t k = 0;
    if (n & 4) {
        std::uint32_t x;
        std::memcpy(&x, p, 4);
        w = x;
        k = 4;
    }
    if (n & 2) {
        std::uint16_t x;
        std::memcpy(&x, p + k, 2);
        w |= std::uint64_t(x) << (8 * k);
        k += 2;
    }
    if (n & 1) {
        w |= std::uint64_t(p[k]) << (8 * k);
        ++k;
    }
    return k == 0 ? kSpaces : w | (kSpaces << (8 * k));
#else
    std::uint64_t w = kSpaces;
    std::memcpy(&w, p, n);
    return w;
#endif
}

// Writes the escaped form of the characters of p[0, n) that start before
// `stop`, from `i` on, at `d`; returns the end of what it wrote and leaves
// `i` past what it read. A sequence that starts before `stop` may end after
// it, so that pieces of a long string never cut one. There must be room for
// kMaxEscapeGrowth bytes per byte read plus eight at `d`.
// Inlined into each caller: it is the loop of the writer's every text.
[[gnu::always_inline]] inline char* escapeChars(char* d, const unsigned char* p, std::size_t& i, std::size_t stop,
                                                std::size_t n) {
    while (i < stop) {
        // Eight bytes at a time, the last few padded with spaces. All eight go
        // to the output; only the plain run before the first marked byte
        // counts. What lies past it is overwritten or past the end: every
        // byte read becomes at least one byte written.
        const std::size_t avail = stop - i;
        std::uint64_t w;
        if (avail >= 8) {
            std::memcpy(&w, p + i, 8);
        } else {
            w = loadPadded(p + i, avail);
        }
        std::memcpy(d, &w, 8);
        const std::uint64_t marks = attention(w);
        std::size_t run = marks == 0 ? 8 : firstMarked(marks);
        if (run > avail) run = avail;
        d += run;
        i += run;
        if (run == 8 || i >= stop) continue;
        const unsigned char c = p[i];
        auto emit = [&](std::string_view e) {
            std::memcpy(d, e.data(), e.size());
            d += e.size();
        };
        if (c < 0x80) {
            switch (c) {
                case '"': emit("\\\""); break;
                case '\\': emit("\\\\"); break;
                case '\n': emit("\\n"); break;
                case '\r': emit("\\r"); break;
                case '\t': emit("\\t"); break;
                case '\b': emit("\\b"); break;
                case '\f': emit("\\f"); break;
                default: {
                    const char esc[6] = {'\\', 'u', '0', '0', base::kHexLower[c >> 4], base::kHexLower[c & 0xF]};
                    emit({esc, 6});
                }
            }
            ++i;
            continue;
        }
        std::uint32_t cp = 0;
        const std::size_t len = base::utf8SeqLen(p + i, n - i, cp);
        if (len == 0) {
            emit("\\ufffd");
            ++i;
        } else if (cp == 0x2028) {
            emit("\\u2028");
            i += len;
        } else if (cp == 0x2029) {
            emit("\\u2029");
            i += len;
        } else {
            for (std::size_t k = 0; k < len; ++k) d[k] = static_cast<char>(p[i + k]);
            d += len;
            i += len;
        }
    }
    return d;
}


// The length of the valid UTF-8 that `s` starts with.
std::size_t validUtf8Prefix(std::string_view s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    std::size_t i = 0;
    std::uint32_t cp = 0;
    while (i < n) {
        // Eight ASCII bytes at a time: most text is.
        if (n - i >= 8) {
            std::uint64_t word;
            std::memcpy(&word, p + i, 8);
            if ((word & 0x8080808080808080ULL) == 0) {
                i += 8;
                continue;
            }
        }
        if (p[i] < 0x80) {
            ++i;
            continue;
        }
        const std::size_t len = base::utf8SeqLen(p + i, n - i, cp);
        if (len == 0) break;
        i += len;
    }
    return i;
}

// Appends s[i:] to `out` with every invalid byte replaced.
void appendSanitized(std::string& out, std::string_view s, std::size_t i) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    std::uint32_t cp = 0;
    while (i < n) {
        const std::size_t len = base::utf8SeqLen(p + i, n - i, cp);
        if (len == 0) {
            out.append(kReplacement, 3);
            ++i;
        } else {
            out.append(s.data() + i, len);
            i += len;
        }
    }
}

}  // namespace

std::string sanitizeUtf8(std::string_view s) {
    std::string out;
    assignUtf8(out, s);
    return out;
}

void assignUtf8(std::string& out, std::string_view s) {
    const std::size_t valid = validUtf8Prefix(s);
    out.assign(s.substr(0, valid));
    if (valid < s.size()) appendSanitized(out, s, valid);
}

bool foldEquals(std::string_view member, std::string_view fieldName) {
    std::size_t i = 0;
    std::size_t j = 0;
    auto upper = [](unsigned char c) { return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 32) : c; };
    while (i < member.size() && j < fieldName.size()) {
        const auto m = static_cast<unsigned char>(member[i]);
        const auto f = upper(static_cast<unsigned char>(fieldName[j]));
        if (m < 0x80) {
            if (upper(m) != f) return false;
            ++i;
        } else if (member.substr(i, 2) == "\xC5\xBF") {  // LATIN SMALL LETTER LONG S
            if (f != 'S') return false;
            i += 2;
        } else if (member.substr(i, 3) == "\xE2\x84\xAA") {  // KELVIN SIGN
            if (f != 'K') return false;
            i += 3;
        } else {
            return false;
        }
        ++j;
    }
    return i == member.size() && j == fieldName.size();
}

namespace {

// What a JsonWriter with a sink gathers before handing it over: enough that
// the pieces go out in few writes, little enough to stay in the cache.
constexpr std::size_t kSinkPiece = 64 << 10;

}  // namespace

JsonWriter::JsonWriter(Style style, JsonSink* sink) : m_style(style), m_sink(sink) {
    if (m_sink) m_buf.resize(kSinkPiece + 4096);
    // Deep enough for every record; one allocation rather than one per level.
    m_hasElems.reserve(16);
}

void JsonWriter::grow(std::size_t n) {
    // The text so far moves to a larger buffer and is wiped where it was, as
    // every other copy of a value is: a reallocation would free it unwiped.
    std::string larger(std::max({m_len + n, m_buf.size() * 2, std::size_t(256)}), '\0');
    std::memcpy(larger.data(), m_buf.data(), m_len);
    base::wipe(m_buf.data(), m_len);
    m_buf.swap(larger);
}

void JsonWriter::put(std::string_view s) {
    std::memcpy(room(s.size()), s.data(), s.size());
    m_len += s.size();
}

void JsonWriter::putString(std::string_view s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    // A long string in pieces, so that the room asked for stays small.
    constexpr std::size_t kPiece = 4096;
    std::size_t i = 0;
    char* d = room((std::min(n, kPiece) + 3) * kMaxEscapeGrowth + 2);
    *d++ = '"';
    for (;;) {
        d = escapeChars(d, p, i, std::min(n, i + kPiece), n);
        if (i >= n) break;
        m_len = static_cast<std::size_t>(d - m_buf.data());
        d = room((std::min(n - i, kPiece) + 3) * kMaxEscapeGrowth + 2);
    }
    *d++ = '"';
    m_len = static_cast<std::size_t>(d - m_buf.data());
}

std::string JsonWriter::take() {
    m_buf.resize(m_len);
    m_len = 0;
    return std::move(m_buf);
}

void JsonWriter::drain() {
    m_sink->put({m_buf.data(), m_len});
    base::wipe(m_buf.data(), m_len);
    m_len = 0;
}

void JsonWriter::finish() {
    if (m_sink && m_len > 0) drain();
}

void JsonWriter::key(std::string_view k) {
    element();
    putString(k);
    if (m_style == Style::Indented) {
        put(": ");
    } else {
        put(':');
    }
    m_afterKey = true;
}

void JsonWriter::plainKey(std::string_view k) {
    element();
    char* d = room(k.size() + 4);
    *d++ = '"';
    std::memcpy(d, k.data(), k.size());
    d += k.size();
    *d++ = '"';
    *d++ = ':';
    if (m_style == Style::Indented) *d++ = ' ';
    m_len = static_cast<std::size_t>(d - m_buf.data());
    m_afterKey = true;
}

void JsonWriter::plainMember(std::string_view k, std::string_view s) {
    constexpr std::size_t kShort = 256;
    if (s.size() > kShort) {
        plainKey(k);
        string(s);
        return;
    }
    element();
    // The name, the text and their marks in room asked for once.
    char* d = room(k.size() + 5 + (s.size() + 3) * kMaxEscapeGrowth + 2);
    *d++ = '"';
    copyName(d, k);
    d += k.size();
    *d++ = '"';
    *d++ = ':';
    if (m_style == Style::Indented) *d++ = ' ';
    *d++ = '"';
    std::size_t i = 0;
    d = escapeChars(d, reinterpret_cast<const unsigned char*>(s.data()), i, s.size(), s.size());
    *d++ = '"';
    m_len = static_cast<std::size_t>(d - m_buf.data());
}

void JsonWriter::integer(std::int64_t v) {
    element();
    char* d = room(24);
    m_len = static_cast<std::size_t>(std::to_chars(d, d + 24, v).ptr - m_buf.data());
}

void JsonWriter::newline(std::size_t depth) {
    // A newline and the indentation of up to 32 levels, copied in one go.
    static constexpr std::string_view kIndent =
        "\n                                                                ";
    const std::size_t n = 1 + 2 * depth;
    // Up to 15 levels, 32 bytes are copied, of which the first n count:
    // a copy of fixed length is no call.
    constexpr std::size_t kFixed = 32;
    char* d = room(std::max(n, kFixed));
    if (n <= kFixed) {
        std::memcpy(d, kIndent.data(), kFixed);
    } else if (n <= kIndent.size()) {
        std::memcpy(d, kIndent.data(), n);
    } else {
        d[0] = '\n';
        std::memset(d + 1, ' ', n - 1);
    }
    m_len += n;
}

void JsonWriter::element() {
    if (m_sink && m_len >= kSinkPiece) drain();
    if (m_afterKey) {
        m_afterKey = false;
        return;
    }
    if (m_hasElems.empty()) return;
    if (m_hasElems.back()) put(',');
    m_hasElems.back() = 1;
    if (m_style == Style::Indented) newline(m_hasElems.size());
}

void JsonWriter::open(char c) {
    element();
    put(c);
    m_hasElems.push_back(0);
}

void JsonWriter::close(char c) {
    const bool had = m_hasElems.back();
    m_hasElems.pop_back();
    if (had && m_style == Style::Indented) newline(m_hasElems.size());
    put(c);
}

namespace {

using detail::parseOptions;

base::Error parseError(const boost::system::error_code& ec) { return base::Error(ec.message()); }

const char* kindName(const boost::json::value& v) {
    switch (v.kind()) {
        case boost::json::kind::null: return "null";
        case boost::json::kind::bool_: return "bool";
        case boost::json::kind::int64:
        case boost::json::kind::uint64:
        case boost::json::kind::double_: return "number";
        case boost::json::kind::string: return "string";
        case boost::json::kind::array: return "array";
        case boost::json::kind::object: return "object";
    }
    return "value";
}

// A number that no int64 holds.
base::Error integerRangeError(std::uint64_t v, std::string_view field) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, v).ptr;
    std::string text = "cannot unmarshal number ";
    text.append(digits, end);
    text += " into field ";
    text += field;
    text += " of type integer";
    return base::Error(std::move(text));
}

// A number with a fraction or an exponent.
base::Error notIntegerError(std::string_view field) {
    return base::Error("cannot unmarshal number into field " + std::string(field) +
                       " of type integer (not an integer value)");
}

}  // namespace

base::Result<boost::json::value> parseJson(std::string_view text) {
    boost::system::error_code ec;
    // A monotonic arena makes the tree cheap to build and to drop.
    auto v = boost::json::parse(text, ec, boost::json::make_shared_resource<boost::json::monotonic_resource>(),
                                parseOptions());
    if (ec) return parseError(ec);
    return v;
}

base::Result<boost::json::value> parseFirstJson(std::string_view text) {
    boost::json::stream_parser p({}, parseOptions());
    p.reset(boost::json::make_shared_resource<boost::json::monotonic_resource>());
    boost::system::error_code ec;
    std::size_t used = p.write_some(text.data(), text.size(), ec);
    (void)used;
    if (ec) return parseError(ec);
    if (!p.done()) {
        p.finish(ec);
        if (ec) return parseError(ec);
    }
    return p.release();
}

namespace detail {

boost::json::parse_options parseOptions() {
    boost::json::parse_options opt;
    opt.max_depth = 10000;
    opt.allow_invalid_utf8 = true;
    return opt;
}

base::Error typeError(const boost::json::value& v, std::string_view field, std::string_view want) {
    std::string text = "cannot unmarshal ";
    text += kindName(v);
    text += " into field ";
    text += field;
    text += " of type ";
    text += want;
    return base::Error(std::move(text));
}

base::Status decodeString(const boost::json::value& v, std::string& out, std::string_view field) {
    if (v.is_null()) return {};
    if (!v.is_string()) return typeError(v, field, "string");
    const auto& s = v.get_string();
    assignUtf8(out, std::string_view(s.data(), s.size()));
    return {};
}

base::Status decodeInt(const boost::json::value& v, std::int64_t& out, std::string_view field) {
    if (v.is_null()) return {};
    if (v.is_int64()) {
        out = v.get_int64();
        return {};
    }
    if (v.is_uint64()) {
        if (v.get_uint64() <= static_cast<std::uint64_t>(INT64_MAX)) {
            out = static_cast<std::int64_t>(v.get_uint64());
            return {};
        }
        return integerRangeError(v.get_uint64(), field);
    }
    if (v.is_double()) return notIntegerError(field);
    return typeError(v, field, "integer");
}

base::Status decodeBool(const boost::json::value& v, bool& out, std::string_view field) {
    if (v.is_null()) return {};
    if (!v.is_bool()) return typeError(v, field, "bool");
    out = v.get_bool();
    return {};
}

}  // namespace detail

}  // namespace vestrane::json
