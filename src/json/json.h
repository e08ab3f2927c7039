// One JSON form for files, frames, HTTP bodies and output.
//
// Records declare their members once, in wire order, through a static
// `jsonFields()`; `encode` and `decode` walk that declaration. Writing escapes
// <, > and &, U+2028/U+2029 and control characters, and turns invalid UTF-8
// into U+FFFD. Reading matches names without regard to case (an exact match
// wins), leaves a field empty for a missing or null member, ignores unknown
// members and fails on a member of the wrong JSON type.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include <boost/json/parse_options.hpp>
#include <boost/json/value.hpp>

#include "base/error.h"

namespace vestrane::json {

enum class Omit { Never, WhenEmpty };

template <class C, class M>
struct Field {
    std::string_view name;
    M C::*ptr;
    Omit omit;
};

template <class C, class M>
constexpr Field<C, M> field(std::string_view name, M C::*ptr, Omit omit = Omit::Never) {
    return {name, ptr, omit};
}

template <class T>
concept Record = requires { T::jsonFields(); };

// Whether a member name is written as it stands: letters, digits, '_' and
// '-' need no escaping.
constexpr bool isPlainName(std::string_view name) {
    for (const char c : name) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                           c == '-';
        if (!plain) return false;
    }
    return true;
}

// Whether every member name of record R is plain.
template <Record R>
inline constexpr bool kPlainNames =
    std::apply([](const auto&... f) { return (isPlainName(f.name) && ...); }, R::jsonFields());

// Returns `s` with every byte that does not start a valid UTF-8 sequence
// replaced by U+FFFD.
std::string sanitizeUtf8(std::string_view s);
// Sets `out` to sanitizeUtf8(s), reusing its storage.
void assignUtf8(std::string& out, std::string_view s);

// Name matching as the decoder does it: ASCII letters without regard to case,
// plus the two non-ASCII characters that fold onto ASCII letters.
bool foldEquals(std::string_view member, std::string_view fieldName);

enum class Style { Compact, Indented };

// Where a JsonWriter hands its text, piece by piece, when the text is not to
// be held whole.
class JsonSink {
public:
    virtual void put(std::string_view text) = 0;

protected:
    ~JsonSink() = default;
};

// A streaming writer for the compact form and the two-space indented form.
// Without a sink it collects the text for take(); with one it hands the text
// over whenever some tens of kilobytes have gathered, and at finish(), and
// wipes its buffer each time, since the text may hold values.
class JsonWriter {
public:
    explicit JsonWriter(Style style = Style::Compact, JsonSink* sink = nullptr);

    void beginObject() { open('{'); }
    void endObject() { close('}'); }
    void beginArray() { open('['); }
    void endArray() { close(']'); }
    void key(std::string_view k);
    // A key known to need no escaping (isPlainName), copied as it stands.
    void plainKey(std::string_view k);
    // plainKey(k) and string(s).
    void plainMember(std::string_view k, std::string_view s);
    void string(std::string_view s) {
        element();
        putString(s);
    }
    void integer(std::int64_t v);
    void boolean(bool v) {
        element();
        put(v ? "true" : "false");
    }
    void null() {
        element();
        put("null");
    }

    std::string take();
    // With a sink: hands over the rest of the text.
    void finish();

private:
    void open(char c);
    void close(char c);
    void element();
    void newline(std::size_t depth);
    void drain();
    // Room for `n` more bytes at the end of the text.
    char* room(std::size_t n) {
        if (m_len + n > m_buf.size()) grow(n);
        return m_buf.data() + m_len;
    }
    void grow(std::size_t n);
    void put(std::string_view s);
    void put(char c) {
        *room(1) = c;
        ++m_len;
    }
    void putString(std::string_view s);

    // The text is the first m_len bytes; the rest is room to write into.
    std::string m_buf;
    std::size_t m_len = 0;
    Style m_style;
    JsonSink* m_sink;
    // One entry per open container: whether it already holds an element.
    std::vector<char> m_hasElems;
    bool m_afterKey = false;
};

// ---- encoding -------------------------------------------------------------

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};
template <class T>
struct IsSpan : std::false_type {};
template <class T>
struct IsSpan<std::span<T>> : std::true_type {};
template <class T>
struct IsMap : std::false_type {};
template <class V>
struct IsMap<std::map<std::string, V>> : std::true_type {};

template <class T>
bool isEmptyValue(const T& v) {
    if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view>) {
        return v.empty();
    } else if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, bool>) {
        return !v;
    } else if constexpr (IsOptional<T>::value) {
        if (!v) return true;
        using Inner = typename T::value_type;
        if constexpr (IsVector<Inner>::value || IsSpan<Inner>::value || IsMap<Inner>::value) return v->empty();
        return false;
    } else if constexpr (IsVector<T>::value || IsSpan<T>::value || IsMap<T>::value) {
        return v.empty();
    } else {
        return false;  // records are never empty
    }
}

template <class T>
void encodeValue(JsonWriter& w, const T& v);

// A record's object. Views of texts under plain names (the large listing's
// views) are written with their names in one go.
template <Record R>
void encodeRecord(JsonWriter& w, const R& r) {
    w.beginObject();
    std::apply(
        [&](const auto&... f) {
            (
                [&] {
                    const auto& member = r.*(f.ptr);
                    using M = std::remove_cvref_t<decltype(member)>;
                    if (f.omit == Omit::WhenEmpty && isEmptyValue(member)) return;
                    if constexpr (kPlainNames<R> && std::is_same_v<M, std::string_view>) {
                        w.plainMember(f.name, member);
                        return;
                    } else if constexpr (kPlainNames<R>) {
                        w.plainKey(f.name);
                    } else {
                        w.key(f.name);
                    }
                    encodeValue(w, member);
                }(),
                ...);
        },
        R::jsonFields());
    w.endObject();
}

template <class T>
void encodeValue(JsonWriter& w, const T& v) {
    if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view>) {
        w.string(v);
    } else if constexpr (std::is_same_v<T, bool>) {
        w.boolean(v);
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
        w.integer(v);
    } else if constexpr (IsOptional<T>::value) {
        if (v) {
            encodeValue(w, *v);
        } else {
            w.null();
        }
    } else if constexpr (IsVector<T>::value || IsSpan<T>::value) {
        w.beginArray();
        for (const auto& e : v) encodeValue(w, e);
        w.endArray();
    } else if constexpr (IsMap<T>::value) {
        // std::map iterates in ascending byte order of its keys.
        w.beginObject();
        for (const auto& [k, e] : v) {
            w.key(k);
            encodeValue(w, e);
        }
        w.endObject();
    } else {
        static_assert(Record<T>, "no JSON form for this type");
        encodeRecord(w, v);
    }
}

// The JSON text of `v`; the indented form has no trailing newline.
template <class T>
std::string encode(const T& v, Style style = Style::Compact) {
    JsonWriter w(style);
    encodeValue(w, v);
    return w.take();
}

// ---- decoding -------------------------------------------------------------
//
// The text parsed into a boost::json::value, then the records filled from
// it. The tree costs little next to the records for the answers of a run,
// and one tree serves two readings of a frame (its type, then its record).
// Large listings in the plain form are printed without it (output/
// list_printer.h).

// Parses exactly one JSON value (white space around it allowed).
base::Result<boost::json::value> parseJson(std::string_view text);
// Parses the first JSON value of `text`; whatever follows it is ignored.
base::Result<boost::json::value> parseFirstJson(std::string_view text);

namespace detail {

// The parser's settings for every reader: nesting to depth 10000, invalid
// UTF-8 let through (the decoder replaces it).
boost::json::parse_options parseOptions();

// "cannot unmarshal <kind of v> into field <field> of type <want>".
base::Error typeError(const boost::json::value& v, std::string_view field, std::string_view want);
base::Status decodeString(const boost::json::value& v, std::string& out, std::string_view field);
base::Status decodeInt(const boost::json::value& v, std::int64_t& out, std::string_view field);
base::Status decodeBool(const boost::json::value& v, bool& out, std::string_view field);

}  // namespace detail

template <class T>
base::Status decodeValue(const boost::json::value& v, T& out, std::string_view field);

template <Record R>
base::Status decodeRecord(const boost::json::value& v, R& out, std::string_view field) {
    if (v.is_null()) return {};
    if (!v.is_object()) return detail::typeError(v, field, "object");
    constexpr auto fields = R::jsonFields();
    base::Status status;
    for (const auto& member : v.get_object()) {
        const std::string_view name(member.key().data(), member.key().size());
        // Exact match first; otherwise the first field whose name folds equal.
        bool done = false;
        std::apply(
            [&](const auto&... f) {
                ((!done && f.name == name
                      ? (status = decodeValue(member.value(), out.*(f.ptr), f.name), done = true)
                      : false),
                 ...);
            },
            fields);
        if (!done) {
            std::apply(
                [&](const auto&... f) {
                    ((!done && foldEquals(name, f.name)
                          ? (status = decodeValue(member.value(), out.*(f.ptr), f.name), done = true)
                          : false),
                     ...);
                },
                fields);
        }
        if (!status.ok()) return status;
    }
    return status;
}

template <class T>
base::Status decodeValue(const boost::json::value& v, T& out, std::string_view field) {
    if constexpr (std::is_same_v<T, std::string>) {
        return detail::decodeString(v, out, field);
    } else if constexpr (std::is_same_v<T, bool>) {
        return detail::decodeBool(v, out, field);
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
        return detail::decodeInt(v, out, field);
    } else if constexpr (IsOptional<T>::value) {
        if (v.is_null()) {
            out.reset();
            return {};
        }
        if (!out) out.emplace();
        return decodeValue(v, *out, field);
    } else if constexpr (IsVector<T>::value) {
        if (v.is_null()) {
            out.clear();
            return {};
        }
        if (!v.is_array()) return detail::typeError(v, field, "array");
        const auto& arr = v.get_array();
        out.clear();
        out.resize(arr.size());
        for (std::size_t i = 0; i < arr.size(); ++i) {
            if (auto s = decodeValue(arr[i], out[i], field); !s.ok()) return s;
        }
        return {};
    } else if constexpr (IsMap<T>::value) {
        if (v.is_null()) {
            out.clear();
            return {};
        }
        if (!v.is_object()) return detail::typeError(v, field, "object");
        for (const auto& member : v.get_object()) {
            auto& slot = out[sanitizeUtf8(std::string_view(member.key().data(), member.key().size()))];
            if (auto s = decodeValue(member.value(), slot, field); !s.ok()) return s;
        }
        return {};
    } else {
        static_assert(Record<T>, "no JSON form for this type");
        return decodeRecord(v, out, field);
    }
}

// Decodes a parsed value into a fresh `T`.
template <class T>
base::Result<T> decodeFrom(const boost::json::value& v) {
    T out{};
    TRY(decodeValue(v, out, "value"));
    return out;
}

// Decodes `text`, which must hold exactly one JSON value, into a fresh `T`.
template <class T>
base::Result<T> decode(std::string_view text) {
    return decodeFrom<T>(TRY(parseJson(text)));
}

}  // namespace vestrane::json
