// A reader by hand for JSON in the plain form that apps write, for the
// large answers that are read only to be printed: in one pass over the text,
// with no tree, no records and no copy of a text that has no escape.
//
// It takes a part of what the parser takes and nothing more: JSON without
// comments or trailing commas; member names of plain ASCII without escapes,
// each from a list the caller gives and each at most once per object; texts
// of valid UTF-8 with the escapes of JSON (a lone surrogate aside); integers
// of up to 18 digits (19 without a sign) but "-0"; null where the caller
// allows it. Anything else makes it say no, and the caller reads the text
// with the parser instead, which decides what it is.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

namespace vestrane::json {

// Where a scanner puts the texts that had escapes, unescaped. Views of them
// stay valid until clear(), which wipes them (a text may be a value) and
// keeps the memory for the next ones.
class UnescapedTexts {
public:
    UnescapedTexts() = default;
    ~UnescapedTexts();
    UnescapedTexts(const UnescapedTexts&) = delete;
    UnescapedTexts& operator=(const UnescapedTexts&) = delete;

    // Room for `n` bytes; commit() keeps what was written there.
    char* room(std::size_t n);
    void commit(std::size_t n) { m_blocks[m_current].used += n; }
    void clear();

private:
    struct Block {
        std::unique_ptr<char[]> data;
        std::size_t size = 0;
        std::size_t used = 0;
    };
    std::vector<Block> m_blocks;
    std::size_t m_current = 0;
};

class PlainScanner {
public:
    PlainScanner(const char* from, const char* end) : m_p(from), m_end(end) {}

    const char* position() const { return m_p; }
    bool at(char c) const { return m_p < m_end && *m_p == c; }
    // White space, of which apps mostly write none: one comparison says so.
    void space() {
        if (m_p < m_end && static_cast<unsigned char>(*m_p) <= ' ') moreSpace();
    }
    // Whether only white space is left.
    bool atEnd() {
        space();
        return m_p == m_end;
    }

    bool null() {
        if (m_end - m_p >= 4 && std::memcmp(m_p, "null", 4) == 0) {
            m_p += 4;
            return true;
        }
        return false;
    }
    // A text at its opening quote. Without escapes `out` is a view of the
    // text scanned; with them, of its unescaped form in `unescaped`.
    bool text(std::string_view& out, UnescapedTexts& unescaped);
    bool textOrNull(std::string_view& out, UnescapedTexts& unescaped) {
        return at('"') ? text(out, unescaped) : null();
    }
    bool integerOrNull(std::int64_t& out);

    // The members of an object at its `{`, through its `}`, each read by
    // value(index of its name in `names`) once white space and the colon
    // are past.
    template <std::size_t N, class Value>
    bool members(const std::array<std::string_view, N>& names, Value&& value);
    // The elements of a list at its `[`, each read by element(), through
    // its `]`.
    template <class Element>
    bool elements(Element&& element);

private:
    [[gnu::noinline]] void moreSpace() {
        while (m_p < m_end && (*m_p == ' ' || *m_p == '\n' || *m_p == '\r' || *m_p == '\t')) ++m_p;
    }
    template <std::size_t N>
    int key(const std::array<std::string_view, N>& names, std::size_t hint);
    static int indexOf(const std::string_view* names, std::size_t n, std::string_view name);
    bool utf8(const char* stop);
    bool escaped(const char* from, std::string_view& out, UnescapedTexts& unescaped);
    bool escape(char*& d, const char* stop);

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

    const char* m_p;
    const char* const m_end;
};

template <std::size_t N, class Value>
bool PlainScanner::members(const std::array<std::string_view, N>& names, Value&& value) {
    static_assert(N <= 32, "one bit per name");
    ++m_p;
    space();
    if (at('}')) {
        ++m_p;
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
        ++m_p;
        space();
        if (m_p == m_end || !value(m)) return false;
        space();
        if (at(',')) {
            ++m_p;
            space();
            hint = static_cast<std::size_t>(m) + 1;
        } else if (at('}')) {
            ++m_p;
            return true;
        } else {
            return false;
        }
    }
}

// A member's name, as its place among `names`; -1 for any other name and
// for one with an escape or past ASCII.
template <std::size_t N>
int PlainScanner::key(const std::array<std::string_view, N>& names, std::size_t hint) {
    ++m_p;
    // Most often the name the records have next, or the one after it when
    // an empty member is left out.
    for (std::size_t i = hint; i < std::min(hint + 2, N); ++i) {
        const std::string_view want = names[i];
        if (static_cast<std::size_t>(m_end - m_p) > want.size() && m_p[want.size()] == '"' && same(m_p, want)) {
            m_p += want.size() + 1;
            return static_cast<int>(i);
        }
    }
    const char* const from = m_p;
    while (m_p < m_end && *m_p != '"') {
        const auto c = static_cast<unsigned char>(*m_p);
        if (c == '\\' || c < 0x20 || c >= 0x80) return -1;
        ++m_p;
    }
    if (m_p == m_end) return -1;
    const std::string_view name(from, static_cast<std::size_t>(m_p - from));
    ++m_p;
    return indexOf(names.data(), N, name);
}

template <class Element>
bool PlainScanner::elements(Element&& element) {
    ++m_p;
    space();
    if (at(']')) {
        ++m_p;
        return true;
    }
    for (;;) {
        if (!element()) return false;
        space();
        if (at(',')) {
            ++m_p;
            space();
        } else if (at(']')) {
            ++m_p;
            return true;
        } else {
            return false;
        }
    }
}

}  // namespace vestrane::json
