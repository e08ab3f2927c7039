#include "protocol/list_view.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/error.hpp>

#include "base/side_task.h"
#include "base/utf8.h"
#include "base/wipe.h"

namespace vestrane::protocol {

namespace {

using boost::json::error_code;

// The member names of a record, in its order.
template <class V>
constexpr auto namesOf() {
    return std::apply([](const auto&... f) { return std::array<std::string_view, sizeof...(f)>{f.name...}; },
                      V::jsonFields());
}

constexpr auto kResultNames = namesOf<ListSecretsResultView>();
constexpr auto kSecretNames = namesOf<SecretSummaryView>();
constexpr auto kFieldNames = namesOf<SecretFieldView>();

// Members by their place in the record.
enum ResultMember { kType, kRequestID, kStatus, kSecrets, kTotal, kError };
enum SecretMember { kID, kName, kProvider, kTags, kFields, kCreatedAt, kUpdatedAt };
static_assert(kResultNames[kType] == "type" && kResultNames[kSecrets] == "secrets" && kResultNames[kError] == "error");
static_assert(kSecretNames[kTags] == "tags" && kSecretNames[kFields] == "fields" &&
              kSecretNames[kUpdatedAt] == "updated_at");

// Where the reader is: the containers open around the next value.
enum class Ctx : std::uint8_t { None, Result, Secrets, Secret, Tags, Fields, Field };

template <std::size_t N>
int memberIndex(const std::array<std::string_view, N>& names, std::string_view name) {
    for (std::size_t i = 0; i < N; ++i) {
        if (names[i] == name) return static_cast<int>(i);
    }
    return -1;
}

}  // namespace

// The parser's handler: fills the views, or stops the parser at the first
// thing outside the plain form.
struct ListViewHandler : json::detail::ParserLimits {
    // With a result, reads the whole result; without one, a list of secrets:
    // those after the split of a text read in two.
    ListViewHandler(ListResultView::Part& into, ListSecretsResultView* result, std::string_view text)
        : v(into), r(result), begin(text.data()), end(text.data() + text.size()) {}

    ListResultView::Part& v;
    ListSecretsResultView* r;
    const char* begin;
    const char* end;
    // Nothing in the plain form nests deeper than a field of a secret.
    std::array<Ctx, 6> ctx{};
    std::array<std::uint32_t, 6> named{};  // per open object: the members named so far
    std::size_t depth = 0;
    int member = -1;  // the member of the innermost object whose value comes next
    // A text with escapes comes in pieces: what is before the first escape,
    // then the rest unescaped by the parser.
    std::string pieces;
    // Whether the last thing read closed a secret: where the input stops
    // there, the parser is between two secrets of the list.
    bool closedSecret = false;

    bool decline(error_code& ec) {
        ec = boost::json::error::exception;
        return false;
    }
    bool open(Ctx c) {
        ctx[depth] = c;
        named[depth] = 0;
        ++depth;
        member = -1;
        return true;
    }
    // None before the first container: a text that is a bare value.
    Ctx inner() const { return depth == 0 ? Ctx::None : ctx[depth - 1]; }
    // A text as the records hold it. The parser lets only valid UTF-8
    // through (the records replace invalid bytes; such a text is left to
    // them), so it stays as it is.
    std::string_view text(std::string_view s) {
        if (!pieces.empty()) {
            pieces.append(s);
            const std::string_view kept = v.keep(pieces);
            pieces.clear();
            return kept;
        }
        return (s.data() >= begin && s.data() < end) ? s : v.keep(s);
    }

    bool on_document_begin(error_code&) { return true; }
    bool on_document_end(error_code&) { return true; }

    bool on_object_begin(error_code& ec) {
        if (depth == 0) return r ? open(Ctx::Result) : decline(ec);
        if (inner() == Ctx::Secrets) {
            v.secrets.emplace_back();
            v.places.emplace_back();
            return open(Ctx::Secret);
        }
        if (inner() == Ctx::Fields) {
            v.fields.emplace_back();
            return open(Ctx::Field);
        }
        return decline(ec);
    }
    bool on_object_end(std::size_t, error_code&) {
        --depth;
        member = -1;
        closedSecret = inner() == Ctx::Secrets;
        return true;
    }
    bool on_array_begin(error_code& ec) {
        if (depth == 0) return r ? decline(ec) : open(Ctx::Secrets);
        if (inner() == Ctx::Result && member == kSecrets) {
            r->Secrets.emplace();
            return open(Ctx::Secrets);
        }
        if (inner() == Ctx::Secret && member == kTags) {
            v.secrets.back().Tags.emplace();
            v.places.back().tagsFirst = v.tags.size();
            return open(Ctx::Tags);
        }
        if (inner() == Ctx::Secret && member == kFields) {
            v.secrets.back().Fields.emplace();
            v.places.back().fieldsFirst = v.fields.size();
            return open(Ctx::Fields);
        }
        return decline(ec);
    }
    bool on_array_end(std::size_t, error_code&) {
        if (inner() == Ctx::Tags) {
            auto& p = v.places.back();
            p.tagsCount = v.tags.size() - p.tagsFirst;
        } else if (inner() == Ctx::Fields) {
            auto& p = v.places.back();
            p.fieldsCount = v.fields.size() - p.fieldsFirst;
        }
        --depth;
        member = -1;
        return true;
    }

    bool on_key_part(boost::json::string_view, std::size_t, error_code& ec) { return decline(ec); }
    bool on_key(boost::json::string_view k, std::size_t, error_code& ec) {
        const std::string_view name(k.data(), k.size());
        switch (inner()) {
            case Ctx::Result: member = memberIndex(kResultNames, name); break;
            case Ctx::Secret: member = memberIndex(kSecretNames, name); break;
            case Ctx::Field: member = memberIndex(kFieldNames, name); break;
            default: return decline(ec);
        }
        // A name the records would match another way, or not at all, or a
        // member named twice: the records know what to make of it.
        if (member < 0) return decline(ec);
        const std::uint32_t bit = std::uint32_t(1) << member;
        if (named[depth - 1] & bit) return decline(ec);
        named[depth - 1] |= bit;
        return true;
    }

    bool on_string_part(boost::json::string_view s, std::size_t, error_code&) {
        pieces.append(s.data(), s.size());
        closedSecret = false;
        return true;
    }
    bool on_string(boost::json::string_view sv, std::size_t, error_code& ec) {
        const std::string_view s(sv.data(), sv.size());
        std::string_view* slot = nullptr;
        switch (inner()) {
            case Ctx::Tags: v.tags.push_back(text(s)); return true;
            case Ctx::Result: {
                slot = member == kType        ? &r->Type
                       : member == kRequestID ? &r->RequestID
                       : member == kStatus    ? &r->Status
                                              : nullptr;
                break;
            }
            case Ctx::Secret: {
                auto& p = v.secrets.back();
                slot = member == kID ? &p.ID : member == kName ? &p.Name : member == kProvider ? &p.Provider : nullptr;
                break;
            }
            case Ctx::Field: {
                auto& f = v.fields.back();
                std::string_view* const slots[] = {&f.Key, &f.Label, &f.Type, &f.Value, &f.BlobID, &f.Preview};
                slot = slots[member];
                break;
            }
            default: break;
        }
        if (!slot) return decline(ec);
        *slot = text(s);
        return true;
    }

    bool on_number_part(boost::json::string_view, error_code&) {
        closedSecret = false;
        return true;
    }
    bool integer(std::int64_t n, error_code& ec) {
        std::int64_t* slot = nullptr;
        if (inner() == Ctx::Result && member == kTotal) {
            slot = &r->Total;
        } else if (inner() == Ctx::Secret && member == kCreatedAt) {
            slot = &v.secrets.back().CreatedAt;
        } else if (inner() == Ctx::Secret && member == kUpdatedAt) {
            slot = &v.secrets.back().UpdatedAt;
        }
        if (!slot) return decline(ec);
        *slot = n;
        return true;
    }
    bool on_int64(std::int64_t n, boost::json::string_view, error_code& ec) { return integer(n, ec); }
    bool on_uint64(std::uint64_t n, boost::json::string_view, error_code& ec) {
        if (n > static_cast<std::uint64_t>(INT64_MAX)) return decline(ec);
        return integer(static_cast<std::int64_t>(n), ec);
    }
    bool on_double(double, boost::json::string_view, error_code& ec) { return decline(ec); }
    bool on_bool(bool, error_code& ec) { return decline(ec); }
    // A null member leaves its field as it was: empty, since each is named once.
    bool on_null(error_code& ec) {
        if (inner() == Ctx::Result || inner() == Ctx::Secret || inner() == Ctx::Field) return true;
        return decline(ec);
    }
    bool on_comment_part(boost::json::string_view, error_code& ec) { return decline(ec); }
    bool on_comment(boost::json::string_view, error_code& ec) { return decline(ec); }
};

namespace {

// Where the plain run of a text ends: at the first quote, backslash,
// control character or byte past ASCII from `p` on, or at `end`.
inline const char* plainRun(const char* p, const char* end) {
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i space = _mm_set1_epi8(0x20);
    while (end - p >= 16) {
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        // Signed, bytes past ASCII are below the space as well.
        const __m128i marked = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(b, quote), _mm_cmpeq_epi8(b, backslash)),
                                            _mm_cmplt_epi8(b, space));
        const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(marked));
        if (mask) return p + __builtin_ctz(mask);
        p += 16;
    }
#endif
    for (; p < end; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) return p;
    }
    return p;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The four hex digits at `p` (at least four bytes there), or -1.
int hex4(const char* p) {
    int v = 0;
    for (int i = 0; i < 4; ++i) {
        const int d = hexDigit(p[i]);
        if (d < 0) return -1;
        v = v << 4 | d;
    }
    return v;
}

char* putUtf8(char* d, std::uint32_t cp) {
    if (cp < 0x80) {
        *d++ = static_cast<char>(cp);
    } else if (cp < 0x800) {
        *d++ = static_cast<char>(0xC0 | cp >> 6);
        *d++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        *d++ = static_cast<char>(0xE0 | cp >> 12);
        *d++ = static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        *d++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        *d++ = static_cast<char>(0xF0 | cp >> 18);
        *d++ = static_cast<char>(0x80 | (cp >> 12 & 0x3F));
        *d++ = static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        *d++ = static_cast<char>(0x80 | (cp & 0x3F));
    }
    return d;
}

}  // namespace

// The plain form read by hand, in one pass over the text: what apps write,
// a list of secrets of megabytes included, costs about half of what the
// parser and its handler cost. It takes a part of what the parser takes
// and nothing more: JSON without comments or trailing commas, members the
// handler knows, texts of valid UTF-8 with the escapes of JSON (a lone
// surrogate aside), integers of up to 18 digits (19 without a sign) but
// "-0". Anything else it leaves to the parser, which decides.
class ListViewScanner {
public:
    ListViewScanner(ListResultView::Part& into, const char* from, const char* end) : v(into), p(from), m_end(end) {}

    // Where the secrets of the result's list are split between readers: the
    // cut (a comma that may stand between two secrets), and what to do when
    // the list's reader is there.
    struct Split {
        const char* cut = nullptr;
        // Called when the reader has just read a secret that ends at or past
        // the cut: 1 when it stood right on it and the rest of the list was
        // read (the reader is then past its end), 0 to read on, -1 to fail.
        std::function<int(const char*& at)> at;
    };

    // A whole result; only white space may follow it.
    bool result(ListSecretsResultView& r, Split& split) {
        space();
        if (!at('{')) return false;
        ++p;
        const bool ok = members(kResultNames, [&](int m) {
            switch (m) {
                case kType: return textOrNull(r.Type);
                case kRequestID: return textOrNull(r.RequestID);
                case kStatus: return textOrNull(r.Status);
                case kSecrets:
                    if (null()) return true;
                    if (!at('[')) return false;
                    r.Secrets.emplace();
                    return list(split);
                case kTotal: return integerOrNull(r.Total);
                default: return null();  // an error record goes to the records
            }
        });
        if (!ok) return false;
        space();
        return p == m_end;
    }

    // The secrets of a stretch, each but the first after a comma, up to
    // the end of the stretch; with `last`, up to and past the `]` that
    // closes the list.
    bool stretch(bool last) {
        for (;;) {
            space();
            if (!at('{') || !secret()) return false;
            space();
            if (!last && p == m_end) return true;
            if (at(',')) {
                ++p;
            } else if (last && at(']')) {
                ++p;
                return true;
            } else {
                return false;
            }
        }
    }

    const char* position() const { return p; }

private:
    ListResultView::Part& v;
    const char* p;
    const char* const m_end;

    bool at(char c) const { return p < m_end && *p == c; }
    // White space, of which apps mostly write none: one comparison says so.
    void space() {
        if (p < m_end && static_cast<unsigned char>(*p) <= ' ') moreSpace();
    }
    [[gnu::noinline]] void moreSpace() {
        while (p < m_end && (*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t')) ++p;
    }
    bool null() {
        if (m_end - p >= 4 && std::memcmp(p, "null", 4) == 0) {
            p += 4;
            return true;
        }
        return false;
    }

    // The members of an object whose `{` is read, each read by value(member)
    // once white space and the colon are past; names must be among `names`,
    // each once, as the handler takes them.
    template <std::size_t N, class Value>
    bool members(const std::array<std::string_view, N>& names, Value&& value) {
        space();
        if (at('}')) {
            ++p;
            return true;
        }
        std::uint32_t named = 0;
        std::size_t hint = 0;  // apps write the members in the records' order
        for (;;) {
            if (!at('"')) return false;
            const int m = key(names, hint);
            if (m < 0) return false;
            const std::uint32_t bit = std::uint32_t(1) << m;
            if (named & bit) return false;
            named |= bit;
            space();
            if (!at(':')) return false;
            ++p;
            space();
            if (p == m_end || !value(m)) return false;
            space();
            if (at(',')) {
                ++p;
                space();
                hint = static_cast<std::size_t>(m) + 1;
            } else if (at('}')) {
                ++p;
                return true;
            } else {
                return false;
            }
        }
    }

    // A member's name, as its place among `names`; -1 for any other name
    // and for one with an escape or past ASCII.
    template <std::size_t N>
    int key(const std::array<std::string_view, N>& names, std::size_t hint) {
        ++p;
        // Most often the name the records have next, or the one after it
        // when an empty member is left out.
        for (std::size_t i = hint; i < std::min(hint + 2, N); ++i) {
            const std::string_view want = names[i];
            if (static_cast<std::size_t>(m_end - p) > want.size() && p[want.size()] == '"' && same(p, want)) {
                p += want.size() + 1;
                return static_cast<int>(i);
            }
        }
        const char* const from = p;
        while (p < m_end && *p != '"') {
            const auto c = static_cast<unsigned char>(*p);
            if (c == '\\' || c < 0x20 || c >= 0x80) return -1;
            ++p;
        }
        if (p == m_end) return -1;
        const std::string_view name(from, static_cast<std::size_t>(p - from));
        ++p;
        return memberIndex(names, name);
    }

    // Whether the `name.size()` bytes at `at` are the name's. Names are a
    // few bytes long: two words that may overlap beat a call.
    static bool same(const char* at, std::string_view name) {
        const std::size_t n = name.size();
        if (n >= 8 && n <= 16) {
            return load<std::uint64_t>(at) == load<std::uint64_t>(name.data()) &&
                   load<std::uint64_t>(at + n - 8) == load<std::uint64_t>(name.data() + n - 8);
        }
        if (n >= 4 && n < 8) {
            return load<std::uint32_t>(at) == load<std::uint32_t>(name.data()) &&
                   load<std::uint32_t>(at + n - 4) == load<std::uint32_t>(name.data() + n - 4);
        }
        for (const char c : name) {
            if (*at++ != c) return false;
        }
        return true;
    }
    template <class W>
    static W load(const char* at) {
        W w;
        std::memcpy(&w, at, sizeof w);
        return w;
    }

    bool textOrNull(std::string_view& out) { return at('"') ? text(out) : null(); }

    // A text at its opening quote. Without escapes it stays in the payload;
    // with them it is unescaped into the part's kept texts.
    bool text(std::string_view& out) {
        const char* const from = ++p;
        for (;;) {
            p = plainRun(p, m_end);
            if (p == m_end) return false;
            const auto c = static_cast<unsigned char>(*p);
            if (c == '"') {
                out = {from, static_cast<std::size_t>(p - from)};
                ++p;
                return true;
            }
            if (c == '\\') return escaped(from, out);
            if (!utf8(m_end)) return false;
        }
    }

    // A valid UTF-8 sequence past ASCII at p, before `stop`, stepped over.
    bool utf8(const char* stop) {
        std::uint32_t cp = 0;
        const std::size_t len = base::utf8SeqLen(reinterpret_cast<const unsigned char*>(p),
                                                 static_cast<std::size_t>(stop - p), cp);
        if (len < 2) return false;
        p += len;
        return true;
    }

    // The rest of a text with escapes, `p` at the first: where it ends is
    // found first, then it is unescaped into room of that size among the
    // part's kept texts (no escape makes a text longer).
    bool escaped(const char* from, std::string_view& out) {
        const char* close = p;
        for (;;) {
            close = plainRun(close, m_end);
            if (close == m_end) return false;
            const auto c = static_cast<unsigned char>(*close);
            if (c == '"') break;
            if (c == '\\') {
                if (m_end - close < 2) return false;
                close += 2;
            } else if (c < 0x80) {
                return false;  // a control character
            } else {
                ++close;  // checked below
            }
        }
        char* const to = v.room(static_cast<std::size_t>(close - from));
        char* d = to;
        std::memcpy(d, from, static_cast<std::size_t>(p - from));
        d += p - from;
        // Such texts are short, and their runs between escapes shorter:
        // byte by byte beats a call per run.
        while (p < close) {
            const auto c = static_cast<unsigned char>(*p);
            if (c < 0x80 && c != '\\') {
                *d++ = *p++;
                continue;
            }
            bool ok;
            if (c == '\\') {
                ok = escape(d, close);
            } else {
                const char* const seq = p;
                ok = utf8(close);
                for (const char* q = seq; q < p; ++q) *d++ = *q;
            }
            if (!ok) {
                base::wipe(to, static_cast<std::size_t>(d - to));
                return false;
            }
        }
        ++p;
        const auto size = static_cast<std::size_t>(d - to);
        v.commit(size);
        out = {to, size};
        return true;
    }

    // One escape at its backslash, before `stop`, unescaped at `d`.
    bool escape(char*& d, const char* stop) {
        if (stop - p < 2) return false;
        char c = p[1];
        switch (c) {
            case '"': case '\\': case '/': break;
            case 'b': c = '\b'; break;
            case 'f': c = '\f'; break;
            case 'n': c = '\n'; break;
            case 'r': c = '\r'; break;
            case 't': c = '\t'; break;
            case 'u': {
                if (stop - p < 6) return false;
                const int u = hex4(p + 2);
                if (u < 0 || (u >= 0xDC00 && u < 0xE000)) return false;
                if (u < 0xD800 || u >= 0xDC00) {
                    d = putUtf8(d, static_cast<std::uint32_t>(u));
                    p += 6;
                    return true;
                }
                // A high surrogate: the low one must follow.
                if (stop - p < 12 || p[6] != '\\' || p[7] != 'u') return false;
                const int low = hex4(p + 8);
                if (low < 0xDC00 || low >= 0xE000) return false;
                d = putUtf8(d, 0x10000 + ((static_cast<std::uint32_t>(u) - 0xD800) << 10) +
                                   (static_cast<std::uint32_t>(low) - 0xDC00));
                p += 12;
                return true;
            }
            default: return false;
        }
        *d++ = c;
        p += 2;
        return true;
    }

    bool integerOrNull(std::int64_t& out) {
        if (at('n')) return null();
        const bool negative = at('-');
        const char* const from = p + negative;
        const char* q = from;
        std::uint64_t n = 0;
        while (q < m_end && *q >= '0' && *q <= '9' && q - from < 20) n = n * 10 + static_cast<unsigned>(*q++ - '0');
        const auto digits = q - from;
        if (digits == 0 || digits > (negative ? 18 : 19)) return false;
        if (*from == '0' && (digits > 1 || negative)) return false;  // a leading zero, or "-0"
        if (q < m_end && (*q == '.' || *q == 'e' || *q == 'E' || (*q >= '0' && *q <= '9'))) return false;
        if (n > static_cast<std::uint64_t>(INT64_MAX)) return false;
        out = negative ? -static_cast<std::int64_t>(n) : static_cast<std::int64_t>(n);
        p = q;
        return true;
    }

    // The list of secrets at its `[`, through its `]`; at the cut, the
    // split may read the rest of it.
    bool list(Split& split) {
        bool closed = false;
        return elements(
            [&] {
                if (!at('{') || !secret()) return false;
                if (split.cut && p >= split.cut) {
                    const int done = split.at(p);
                    split.cut = nullptr;
                    closed = done > 0;
                    return done >= 0;
                }
                return true;
            },
            &closed);
    }

    bool secret() {
        ++p;
        const std::size_t index = v.secrets.size();
        v.secrets.emplace_back();
        v.places.emplace_back();
        return members(kSecretNames, [&](int m) {
            SecretSummaryView& s = v.secrets[index];
            switch (m) {
                case kID: return textOrNull(s.ID);
                case kName: return textOrNull(s.Name);
                case kProvider: return textOrNull(s.Provider);
                case kTags: return at('[') ? tags(index) : null();
                case kFields: return at('[') ? fields(index) : null();
                case kCreatedAt: return integerOrNull(s.CreatedAt);
                default: return integerOrNull(s.UpdatedAt);
            }
        });
    }

    // The elements of a list at its `[`, each read by element(), through its
    // `]`; or up to an element after which `closed` says the list was read
    // to its end (and past its `]`) another way.
    template <class Element>
    bool elements(Element&& element, const bool* closed = nullptr) {
        ++p;
        space();
        if (at(']')) {
            ++p;
            return true;
        }
        for (;;) {
            if (!element()) return false;
            if (closed && *closed) return true;
            space();
            if (at(',')) {
                ++p;
                space();
            } else if (at(']')) {
                ++p;
                return true;
            } else {
                return false;
            }
        }
    }

    bool tags(std::size_t index) {
        v.secrets[index].Tags.emplace();
        const std::size_t first = v.tags.size();
        v.places[index].tagsFirst = first;
        const bool ok = elements([&] {
            std::string_view t;
            if (!at('"') || !text(t)) return false;
            v.tags.push_back(t);
            return true;
        });
        v.places[index].tagsCount = v.tags.size() - first;
        return ok;
    }

    bool fields(std::size_t index) {
        v.secrets[index].Fields.emplace();
        const std::size_t first = v.fields.size();
        v.places[index].fieldsFirst = first;
        const bool ok = elements([&] {
            if (!at('{')) return false;
            ++p;
            // Made here and then put in the list, which is cheaper than
            // clearing a place in the list first.
            SecretFieldView field;
            std::string_view* const slots[] = {&field.Key,   &field.Label,  &field.Type,
                                               &field.Value, &field.BlobID, &field.Preview};
            if (!members(kFieldNames, [&](int m) { return textOrNull(*slots[m]); })) return false;
            v.fields.push_back(field);
            return true;
        });
        v.places[index].fieldsCount = v.fields.size() - first;
        return ok;
    }
};

ListResultView::ListResultView(std::unique_ptr<FramePayload> payload) : m_payload(std::move(payload)) {}

ListResultView::~ListResultView() = default;

ListResultView::Part::~Part() { drop(); }

void ListResultView::Part::drop() {
    for (auto& c : arena) base::wipe(c.data.get(), c.used);
    arena.clear();
    tags.clear();
    fields.clear();
    secrets.clear();
    places.clear();
}

void ListResultView::Part::reserveFor(std::size_t bytes) {
    // Room for as many records as the text can plausibly hold, so that the
    // lists seldom move; pages never written to cost nothing.
    chunkSize = std::clamp<std::size_t>(bytes, 64, 64 << 10);
    secrets.reserve(bytes / 256);
    places.reserve(bytes / 256);
    fields.reserve(bytes / 128);
    tags.reserve(bytes / 64);
}

char* ListResultView::Part::room(std::size_t n) {
    if (arena.empty() || arena.back().size - arena.back().used < n) {
        Chunk c;
        c.size = std::max(n, chunkSize);
        c.data.reset(new char[c.size]);
        arena.push_back(std::move(c));
    }
    return arena.back().data.get() + arena.back().used;
}

std::string_view ListResultView::Part::keep(std::string_view text) {
    char* at = room(text.size());
    std::memcpy(at, text.data(), text.size());
    commit(text.size());
    return {at, text.size()};
}

void ListResultView::Part::makeSpans() {
    for (std::size_t i = 0; i < secrets.size(); ++i) {
        SecretSummaryView& s = secrets[i];
        const Places& p = places[i];
        if (s.Tags) s.Tags = std::span<const std::string_view>(tags.data() + p.tagsFirst, p.tagsCount);
        if (s.Fields) s.Fields = std::span<const SecretFieldView>(fields.data() + p.fieldsFirst, p.fieldsCount);
    }
}

namespace {

// The records' parser with one setting more: invalid UTF-8 is an error.
boost::json::parse_options viewParseOptions() {
    boost::json::parse_options options = json::detail::parseOptions();
    options.allow_invalid_utf8 = false;
    return options;
}

// Commas that may stand between two secrets, cutting `text` into about
// kStretches stretches: the end of one secret and the start of the next as
// apps write them. Only guesses, which the reader of the first stretch
// confirms.
constexpr std::size_t kStretches = 12;
std::vector<std::size_t> cutsOf(std::string_view text) {
    static constexpr std::string_view kBetween = "},{\"id\":";
    std::vector<std::size_t> cuts;
    for (std::size_t k = 1; k < kStretches; ++k) {
        const std::size_t from = std::max(text.size() / kStretches * k, cuts.empty() ? 0 : cuts.back() + 1);
        const std::size_t at = text.find(kBetween, from);
        if (at == std::string_view::npos) break;
        cuts.push_back(at + 1);
    }
    return cuts;
}

}  // namespace

namespace {

// The stretches after the cuts, read by `read(k)` (true when stretch k was
// read whole), the two threads taking them in turn: the second from the
// start, this one once it is ready for them.
template <class Read>
class TakenInTurn {
public:
    TakenInTurn(std::size_t count, Read read) : m_read(std::move(read)), m_ok(count, 0), m_side([this] { take(); }) {}

    // This thread takes the stretches left and waits for the second;
    // whether every stretch was read.
    bool finish() {
        take();
        m_side.join();
        return std::find(m_ok.begin(), m_ok.end(), 0) == m_ok.end();
    }
    // No stretch more is taken; wait() then waits for the one in hand.
    void stop() { m_next.store(m_ok.size()); }
    void wait() { m_side.join(); }

private:
    void take() {
        for (std::size_t k; (k = m_next.fetch_add(1)) < m_ok.size();) m_ok[k] = m_read(k);
    }

    Read m_read;
    std::vector<char> m_ok;
    std::atomic<std::size_t> m_next{0};
    base::SideTask m_side;  // last: it starts at once
};

}  // namespace

void ListResultView::dropParts() {
    for (std::size_t k = 0; k < m_partCount; ++k) m_parts[k].drop();
    m_partCount = 0;
}

bool ListResultView::read(std::size_t splitFrom, Reader reader) {
    const std::string_view text = m_payload->text();
    const std::vector<std::size_t> cuts = text.size() >= splitFrom ? cutsOf(text) : std::vector<std::size_t>();
    m_head.reserveFor(text.size());
    bool ok = false;
    if (reader != Reader::Parser) {
        ok = scan(text, cuts);
        if (!ok) reset();
    }
    if (!ok && reader != Reader::Scanner) ok = cuts.empty() ? readWhole(text) : readSplit(text, cuts);
    if (!ok || m_result.Type != ListSecretsResultMessage::kType) return false;
    m_head.makeSpans();
    for (std::size_t k = 0; k < m_partCount; ++k) m_parts[k].makeSpans();
    // The head's list for now: the writer goes through the parts as they
    // are, without a copy of them all.
    if (m_result.Secrets) m_result.Secrets = std::span<const SecretSummaryView>(m_head.secrets);
    m_merged = m_partCount == 0;
    return true;
}

const ListSecretsResultView& ListResultView::result() {
    mergeParts();
    return m_result;
}

void ListResultView::mergeParts() {
    if (m_merged) return;
    for (std::size_t k = 0; k < m_partCount; ++k) {
        const Part& part = m_parts[k];
        m_head.secrets.insert(m_head.secrets.end(), part.secrets.begin(), part.secrets.end());
    }
    m_result.Secrets = std::span<const SecretSummaryView>(m_head.secrets);
    m_merged = true;
}

std::size_t ListResultView::secretCount() const {
    if (!m_result.Secrets) return 0;
    std::size_t n = m_result.Secrets->size();
    if (!m_merged) {
        for (std::size_t k = 0; k < m_partCount; ++k) n += m_parts[k].secrets.size();
    }
    return n;
}

const SecretSummaryView& ListResultView::secretAt(std::size_t i) const {
    const std::span<const SecretSummaryView> head = *m_result.Secrets;
    if (i < head.size() || m_merged) return head[i];
    i -= head.size();
    for (std::size_t k = 0;; ++k) {
        if (i < m_parts[k].secrets.size()) return m_parts[k].secrets[i];
        i -= m_parts[k].secrets.size();
    }
}

void ListResultView::reset() {
    m_head.drop();
    m_parts.reset();
    m_partCount = 0;
    m_result = ListSecretsResultView();
}

// As readSplit, by the scanner: the list's reader stops at the first cut,
// and when it stands right after a secret there, the stretches after the
// cuts are the rest of the list.
bool ListResultView::scan(std::string_view text, const std::vector<std::size_t>& cuts) {
    ListViewScanner head(m_head, text.data(), text.data() + text.size());
    ListViewScanner::Split split;
    if (cuts.empty()) return head.result(m_result, split);
    m_partCount = cuts.size();
    m_parts = std::make_unique<Part[]>(m_partCount);
    const char* listEnd = nullptr;  // past the `]` that closes the list
    TakenInTurn stretches(m_partCount, [&](std::size_t k) {
        const bool last = k + 1 == m_partCount;
        const char* from = text.data() + cuts[k] + 1;
        const char* to = text.data() + (last ? text.size() : cuts[k + 1]);
        m_parts[k].reserveFor(static_cast<std::size_t>(to - from));
        ListViewScanner stretch(m_parts[k], from, to);
        const bool ok = stretch.stretch(last);
        if (last) listEnd = stretch.position();
        return ok;
    });
    bool between = false;
    split.cut = text.data() + cuts.front();
    split.at = [&](const char*& at) {
        if (at != split.cut) {
            stretches.stop();  // the second thread stops after the stretch in hand
            return 0;
        }
        between = true;
        if (!stretches.finish()) return -1;
        at = listEnd;
        return 1;
    };
    const bool ok = head.result(m_result, split);
    stretches.stop();
    stretches.wait();
    if (!between) dropParts();
    return ok;
}

bool ListResultView::readWhole(std::string_view text) {
    boost::json::basic_parser<ListViewHandler> parser(viewParseOptions(), m_head, &m_result, text);
    error_code ec;
    const std::size_t used = parser.write_some(false, text.data(), text.size(), ec);
    return !ec && used == text.size();
}

// The text up to the first cut is read here; the stretch after each cut
// (from the cut + 1 to the next cut, the last one to the end of the list)
// is read as a list of secrets of its own, the two threads taking the
// stretches in turn. When the reader of the first stretch finds itself
// right after a secret at the first cut, between two secrets, the stretches
// follow on each from the one before, and it goes on after the list;
// otherwise (the guess fell elsewhere) it reads on from the cut itself,
// and the stretches are dropped.
bool ListResultView::readSplit(std::string_view text, const std::vector<std::size_t>& cuts) {
    m_partCount = cuts.size();
    m_parts = std::make_unique<Part[]>(m_partCount);
    std::size_t lastUsed = 0;  // how much of the last stretch is the list's
    TakenInTurn stretches(m_partCount, [&](std::size_t k) {
        const std::size_t from = cuts[k] + 1;
        const bool last = k + 1 == m_partCount;
        const std::string_view stretch = text.substr(from, (last ? text.size() : cuts[k + 1]) - from);
        m_parts[k].reserveFor(stretch.size());
        boost::json::basic_parser<ListViewHandler> parser(viewParseOptions(), m_parts[k], nullptr, text);
        error_code ec;
        if (parser.write_some(true, "[", 1, ec) != 1 || ec) return false;
        const std::size_t used = parser.write_some(last ? false : true, stretch.data(), stretch.size(), ec);
        if (ec) return false;
        if (last) {
            lastUsed = used;
            return parser.done();
        }
        return used == stretch.size() && parser.write_some(false, "]", 1, ec) == 1 && !ec && parser.done();
    });
    boost::json::basic_parser<ListViewHandler> parser(viewParseOptions(), m_head, &m_result, text);
    error_code ec;
    const std::size_t at = cuts.front();
    const std::size_t used = parser.write_some(true, text.data(), at, ec);
    const auto& h = parser.handler();
    if (!(!ec && used == at && h.closedSecret && h.depth == 2)) {
        stretches.stop();
        stretches.wait();
        dropParts();
        if (ec || used != at) return false;
        return parser.write_some(false, text.data() + at, text.size() - at, ec) == text.size() - at && !ec;
    }
    // Between two secrets: each stretch is exactly what this reader would
    // have read next, the secrets up to the next cut, the last up to the
    // end of the list.
    if (!stretches.finish()) return false;
    const std::string_view after = text.substr(cuts.back() + 1 + lastUsed);
    if (parser.write_some(true, "]", 1, ec) != 1 || ec) return false;
    return parser.write_some(false, after.data(), after.size(), ec) == after.size() && !ec;
}

const char* ListResultView::firstText(const SecretSummaryView& secret) const {
    const std::string_view payload = m_payload->text();
    const char* first = nullptr;
    auto see = [&](std::string_view t) {
        if (t.data() >= payload.data() && t.data() < payload.data() + payload.size() && (!first || t.data() < first)) {
            first = t.data();
        }
    };
    see(secret.ID);
    see(secret.Name);
    see(secret.Provider);
    if (secret.Tags) {
        for (const auto& t : *secret.Tags) see(t);
    }
    if (secret.Fields) {
        for (const auto& f : *secret.Fields) {
            for (const auto t : {f.Key, f.Label, f.Type, f.Value, f.BlobID, f.Preview}) see(t);
        }
    }
    return first;
}

void ListResultView::writeIndented(json::JsonSink& sink, std::size_t splitFrom) {
    const std::size_t count = secretCount();
    json::JsonWriter w(json::Style::Indented, &sink);
    if (count < std::max<std::size_t>(splitFrom, 2)) {
        mergeParts();
        json::encodeValue(w, m_result);
        w.finish();
        return;
    }
    // The list goes in blocks of secrets, which the two threads take in
    // turn, each making its block's text in a slot of a small ring; this
    // thread writes the slots out in order, and a block it takes when all
    // before it are out it writes straight away. The slots' room is used
    // again and again, so the text is never held whole.
    const std::size_t block = std::clamp<std::size_t>(count / 16, 1, 64);
    const std::size_t blocks = (count + block - 1) / block;
    constexpr std::size_t kSlots = 8;
    constexpr std::size_t kNone = SIZE_MAX;
    // A cache line each, and a writer per thread: the two threads write
    // next to each other all the time.
    struct alignas(64) Slot {
        std::string text;
        std::size_t holds = kNone;  // the block whose text is ready here
        // A text never written out, when the writing stopped on an error.
        ~Slot() {
            if (holds != kNone) base::wipe(text.data(), text.size());
        }
    };
    std::array<Slot, kSlots> slots;
    std::mutex lock;
    std::condition_variable changed;
    std::size_t next = 0;     // the next block to take
    std::size_t written = 0;  // the blocks written out
    auto blockStart = [&](std::size_t b) { return firstText(secretAt(std::min(b * block, count - 1))); };
    auto writeBlock = [&](json::JsonWriter& to, std::size_t b) {
        for (std::size_t i = b * block; i < std::min(count, (b + 1) * block); ++i) json::encodeValue(to, secretAt(i));
    };
    auto make = [&](json::JsonWriter& by, std::size_t b) {
        Slot& slot = slots[b % kSlots];
        by.reuse(std::move(slot.text));
        // Inside the result's list, after the block before it; the first
        // block, which either thread may make, comes first in the list.
        by.continueAt(2, b > 0);
        // Room in one go: the indented text of a list is some 1.6 times as
        // long as the payload's.
        const char* start = blockStart(b);
        const char* end = b + 1 < blocks ? blockStart(b + 1) : nullptr;
        if (start && end > start) by.reserve(static_cast<std::size_t>(end - start) / 4 * 7 + 4096);
        writeBlock(by, b);
        slot.text = by.take();
    };
    // Pages go back in runs of this much, or more; the second thread gives
    // them back, behind the blocks written out.
    constexpr std::ptrdiff_t kReleaseRun = 256 << 10;
    bool sideFailed = false;  // the second thread stopped on an error, which join() throws
    base::SideTask side([&] {
        const char* released = m_payload->text().data();
        json::JsonWriter mine(json::Style::Indented);
        std::unique_lock<std::mutex> held(lock);
        try {
            for (;;) {
                changed.wait(held, [&] { return next >= blocks || next < written + kSlots; });
                if (next >= blocks) return;
                const std::size_t b = next++;
                const std::size_t out = written;
                held.unlock();
                if (const char* to = blockStart(out); to && to - released >= kReleaseRun) {
                    released = m_payload->releaseBetween(released, to);
                }
                make(mine, b);
                held.lock();
                slots[b % kSlots].holds = b;
                changed.notify_all();
            }
        } catch (...) {
            if (!held.owns_lock()) held.lock();
            sideFailed = true;
            changed.notify_all();
            throw;
        }
    });
    using SecretsList = decltype(ListSecretsResultView::Secrets);
    json::encodeMembers(w, m_result, [&](json::JsonWriter& to, const auto& member) {
        if constexpr (std::is_same_v<std::remove_cvref_t<decltype(member)>, SecretsList>) {
            to.beginArray();
            json::JsonWriter mine(json::Style::Indented);
            std::unique_lock<std::mutex> held(lock);
            // Should this thread stop on an error, the second one takes no
            // more blocks and does not wait for room.
            struct Stop {
                std::unique_lock<std::mutex>& held;
                std::size_t& next;
                std::size_t blocks;
                std::condition_variable& changed;
                ~Stop() {
                    if (!held.owns_lock()) held.lock();
                    next = blocks;
                    changed.notify_all();
                }
            } stop{held, next, blocks, changed};
            while (written < blocks && !sideFailed) {
                Slot& slot = slots[written % kSlots];
                if (slot.holds == written) {
                    held.unlock();
                    to.splice(slot.text);
                    base::wipe(slot.text.data(), slot.text.size());
                    held.lock();
                    slot.holds = kNone;
                    ++written;
                    changed.notify_all();
                } else if (next == written) {
                    // Everything before it is out: straight to the sink.
                    ++next;
                    held.unlock();
                    writeBlock(to, written);
                    held.lock();
                    ++written;
                    changed.notify_all();
                } else if (next < blocks && next < written + kSlots) {
                    const std::size_t b = next++;
                    held.unlock();
                    make(mine, b);
                    held.lock();
                    slots[b % kSlots].holds = b;
                } else {
                    changed.wait(held);  // for the block the second thread makes
                }
            }
            held.unlock();
            side.join();
            to.endArray();
        } else {
            json::encodeValue(to, member);
        }
    });
    w.finish();
}

}  // namespace vestrane::protocol
