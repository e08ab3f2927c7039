#include "json/scanner.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/hex.h"
#include "base/utf8.h"
#include "base/wipe.h"

namespace vestrane::json {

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

// The four hex digits at `p` (at least four bytes there), or -1.
int hex4(const char* p) {
    int v = 0;
    for (int i = 0; i < 4; ++i) {
        const int d = base::hexDigitValue(p[i]);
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

// The smallest block of unescaped texts: most such texts are names and
// labels of a few dozen bytes.
constexpr std::size_t kBlockSize = 4096;

}  // namespace

UnescapedTexts::~UnescapedTexts() { clear(); }

char* UnescapedTexts::room(std::size_t n) {
    while (m_current < m_blocks.size() && m_blocks[m_current].size - m_blocks[m_current].used < n) {
        // A block that has texts stays as it is; an empty one too small for
        // this text is passed over for the rest of the round.
        ++m_current;
    }
    if (m_current == m_blocks.size()) {
        Block b;
        b.size = std::max(n, kBlockSize);
        b.data.reset(new char[b.size]);
        m_blocks.push_back(std::move(b));
    }
    return m_blocks[m_current].data.get() + m_blocks[m_current].used;
}

void UnescapedTexts::clear() {
    for (auto& b : m_blocks) {
        base::wipe(b.data.get(), b.used);
        b.used = 0;
    }
    m_current = 0;
}

int PlainScanner::indexOf(const std::string_view* names, std::size_t n, std::string_view name) {
    for (std::size_t i = 0; i < n; ++i) {
        if (names[i] == name) return static_cast<int>(i);
    }
    return -1;
}

bool PlainScanner::text(std::string_view& out, UnescapedTexts& unescaped) {
    const char* const from = ++m_p;
    for (;;) {
        m_p = plainRun(m_p, m_end);
        if (m_p == m_end) return false;
        const auto c = static_cast<unsigned char>(*m_p);
        if (c == '"') {
            out = {from, static_cast<std::size_t>(m_p - from)};
            ++m_p;
            return true;
        }
        if (c == '\\') return escaped(from, out, unescaped);
        if (!utf8(m_end)) return false;
    }
}

// A valid UTF-8 sequence past ASCII at the scanner's place, before `stop`,
// stepped over.
bool PlainScanner::utf8(const char* stop) {
    std::uint32_t cp = 0;
    const std::size_t len =
        base::utf8SeqLen(reinterpret_cast<const unsigned char*>(m_p), static_cast<std::size_t>(stop - m_p), cp);
    if (len < 2) return false;
    m_p += len;
    return true;
}

// The rest of a text with escapes, the scanner at the first: where it ends
// is found first, then it is unescaped into room of that size (no escape
// makes a text longer).
bool PlainScanner::escaped(const char* from, std::string_view& out, UnescapedTexts& unescaped) {
    const char* close = m_p;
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
    char* const to = unescaped.room(static_cast<std::size_t>(close - from));
    char* d = to;
    std::memcpy(d, from, static_cast<std::size_t>(m_p - from));
    d += m_p - from;
    // Such texts are short, and their runs between escapes shorter: byte by
    // byte beats a call per run.
    while (m_p < close) {
        const auto c = static_cast<unsigned char>(*m_p);
        if (c < 0x80 && c != '\\') {
            *d++ = *m_p++;
            continue;
        }
        bool ok;
        if (c == '\\') {
            ok = escape(d, close);
        } else {
            const char* const seq = m_p;
            ok = utf8(close);
            for (const char* q = seq; q < m_p; ++q) *d++ = *q;
        }
        if (!ok) {
            base::wipe(to, static_cast<std::size_t>(d - to));
            return false;
        }
    }
    ++m_p;
    const auto size = static_cast<std::size_t>(d - to);
    unescaped.commit(size);
    out = {to, size};
    return true;
}

// One escape at its backslash, before `stop`, unescaped at `d`.
bool PlainScanner::escape(char*& d, const char* stop) {
    if (stop - m_p < 2) return false;
    char c = m_p[1];
    switch (c) {
        case '"': case '\\': case '/': break;
        case 'b': c = '\b'; break;
        case 'f': c = '\f'; break;
        case 'n': c = '\n'; break;
        case 'r': c = '\r'; break;
        case 't': c = '\t'; break;
        case 'u': {
            if (stop - m_p < 6) return false;
            const int u = hex4(m_p + 2);
            if (u < 0 || (u >= 0xDC00 && u < 0xE000)) return false;
            if (u < 0xD800 || u >= 0xDC00) {
                d = putUtf8(d, static_cast<std::uint32_t>(u));
                m_p += 6;
                return true;
            }
            // A high surrogate: the low one must follow.
            if (stop - m_p < 12 || m_p[6] != '\\' || m_p[7] != 'u') return false;
            const int low = hex4(m_p + 8);
            if (low < 0xDC00 || low >= 0xE000) return false;
            d = putUtf8(d, 0x10000 + ((static_cast<std::uint32_t>(u) - 0xD800) << 10) +
                               (static_cast<std::uint32_t>(low) - 0xDC00));
            m_p += 12;
            return true;
        }
        default: return false;
    }
    *d++ = c;
    m_p += 2;
    return true;
}

bool PlainScanner::integerOrNull(std::int64_t& out) {
    if (at('n')) return null();
    const bool negative = at('-');
    const char* const from = m_p + negative;
    const char* q = from;
    std::uint64_t n = 0;
    while (q < m_end && *q >= '0' && *q <= '9' && q - from < 20) n = n * 10 + static_cast<unsigned>(*q++ - '0');
    const auto digits = q - from;
    if (digits == 0 || digits > (negative ? 18 : 19)) return false;
    if (*from == '0' && (digits > 1 || negative)) return false;  // a leading zero, or "-0"
    if (q < m_end && (*q == '.' || *q == 'e' || *q == 'E' || (*q >= '0' && *q <= '9'))) return false;
    if (n > static_cast<std::uint64_t>(INT64_MAX)) return false;
    out = negative ? -static_cast<std::int64_t>(n) : static_cast<std::int64_t>(n);
    m_p = q;
    return true;
}

}  // namespace vestrane::json
