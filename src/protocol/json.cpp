#include "protocol/json.h"

#include "base/hex.h"
#include "base/utf8.h"

#include <charconv>
#include <cstring>

#include <boost/json/monotonic_resource.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/stream_parser.hpp>

namespace vestrane::protocol {

namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";

// Bytes that the fast path of the string writer can copy unchanged.
struct PlainTable {
    bool plain[256];
    constexpr PlainTable() : plain{} {
        for (int i = 0x20; i < 0x80; ++i) plain[i] = true;
        plain[static_cast<unsigned char>('"')] = false;
        plain[static_cast<unsigned char>('\\')] = false;
        plain[static_cast<unsigned char>('<')] = false;
        plain[static_cast<unsigned char>('>')] = false;
        plain[static_cast<unsigned char>('&')] = false;
    }
};
constexpr PlainTable kPlain;

}  // namespace

void appendJsonString(std::string& out, std::string_view s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    out.push_back('"');
    std::size_t i = 0;
    while (i < n) {
        std::size_t start = i;
        while (i < n && kPlain.plain[p[i]]) ++i;
        if (i > start) out.append(s.data() + start, i - start);
        if (i >= n) break;
        const unsigned char c = p[i];
        if (c < 0x80) {
            switch (c) {
                case '"': out += "\\\""; break;
                case '\\': out += "\\\\"; break;
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                case '\b': out += "\\b"; break;
                case '\f': out += "\\f"; break;
                default: {
                    const char esc[6] = {'\\', 'u', '0', '0', base::kHexLower[c >> 4], base::kHexLower[c & 0xF]};
                    out.append(esc, 6);
                }
            }
            ++i;
            continue;
        }
        std::uint32_t cp = 0;
        const std::size_t len = base::utf8SeqLen(p + i, n - i, cp);
        if (len == 0) {
            out += "\\ufffd";
            ++i;
        } else if (cp == 0x2028) {
            out += "\\u2028";
            i += len;
        } else if (cp == 0x2029) {
            out += "\\u2029";
            i += len;
        } else {
            out.append(s.data() + i, len);
            i += len;
        }
    }
    out.push_back('"');
}

namespace {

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

void JsonWriter::key(std::string_view k) {
    element();
    appendJsonString(m_out, k);
    m_out += m_style == Style::Indented ? ": " : ":";
    m_afterKey = true;
}

void JsonWriter::integer(std::int64_t v) {
    element();
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    m_out.append(buf, res.ptr);
}

void JsonWriter::newline(std::size_t depth) {
    m_out.push_back('\n');
    m_out.append(depth * 2, ' ');
}

void JsonWriter::element() {
    if (m_afterKey) {
        m_afterKey = false;
        return;
    }
    if (m_hasElems.empty()) return;
    if (m_hasElems.back()) m_out.push_back(',');
    m_hasElems.back() = true;
    if (m_style == Style::Indented) newline(m_hasElems.size());
}

void JsonWriter::open(char c) {
    element();
    m_out.push_back(c);
    m_hasElems.push_back(false);
}

void JsonWriter::close(char c) {
    const bool had = m_hasElems.back();
    m_hasElems.pop_back();
    if (had && m_style == Style::Indented) newline(m_hasElems.size());
    m_out.push_back(c);
}

namespace {

using detail::parseOptions;

base::Error parseError(const boost::system::error_code& ec) { return base::Error(ec.message()); }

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

base::Error typeError(const boost::json::value& v, std::string_view field, std::string_view want) {
    return typeError(std::string_view(kindName(v)), field, want);
}

base::Error typeError(std::string_view kind, std::string_view field, std::string_view want) {
    std::string text = "cannot unmarshal ";
    text += kind;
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

base::Error notIntegerError(std::string_view field) {
    return base::Error("cannot unmarshal number into field " + std::string(field) +
                       " of type integer (not an integer value)");
}

base::Status decodeBool(const boost::json::value& v, bool& out, std::string_view field) {
    if (v.is_null()) return {};
    if (!v.is_bool()) return typeError(v, field, "bool");
    out = v.get_bool();
    return {};
}

}  // namespace detail

}  // namespace vestrane::protocol
