#include "refs/mask.h"

#include <algorithm>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace vestrane::refs {

namespace {

std::uint64_t load64(const char* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

std::uint32_t load32(const char* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// Whether the `n` bytes (4 or more) at `a` and `b` are the same: values are
// short, and a call to memcmp would cost more than the comparison.
bool sameBytes(const char* a, const char* b, std::size_t n) {
    if (n > 16) return std::memcmp(a, b, n) == 0;
    if (n >= 8) return load64(a) == load64(b) && load64(a + n - 8) == load64(b + n - 8);
    return load32(a) == load32(b) && load32(a + n - 4) == load32(b + n - 4);
}

// The two bytes at `p` as one number, the index of their bit in the pairs.
unsigned pairAt(const char* p) { return static_cast<unsigned char>(p[0]) << 8 | static_cast<unsigned char>(p[1]); }

}  // namespace

OutputMask::OutputMask(std::vector<Secret> secrets) : m_pairs(65536 / 64) {
    for (auto& s : secrets) {
        if (s.value.size() < kMinLength) continue;
        m_first[static_cast<unsigned char>(s.value.view()[0])] = true;
        const unsigned pair = pairAt(s.value.view().data());
        if (!hasPair(pair)) m_pairList.append(s.value.view().substr(0, 2));
        m_pairs[pair / 64] |= std::uint64_t(1) << (pair % 64);
        m_heads.push_back(load32(s.value.view().data()));
        m_placeholders.push_back("<redacted:" + s.name + ">");
        m_secrets.push_back(std::move(s));
    }
}

bool OutputMask::startsPair(std::string_view buf, std::size_t i) const {
    // The last byte of what has arrived may start a value that is still
    // coming.
    return i + 1 >= buf.size() || hasPair(pairAt(buf.data() + i));
}

std::uint64_t OutputMask::windowBits(const char* p) const {
    std::uint64_t bits = 0;
#ifdef __SSE2__
    // Each place against the first two bytes of each value, sixteen places
    // at a time.
    const std::size_t pairs = m_pairList.size() / 2;
    __m128i first[8], second[8];
    for (std::size_t k = 0; k < pairs; ++k) {
        first[k] = _mm_set1_epi8(m_pairList[2 * k]);
        second[k] = _mm_set1_epi8(m_pairList[2 * k + 1]);
    }
    for (int o = 0; o < 64; o += 16) {
        const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + o));
        const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + o + 1));
        __m128i hit = _mm_setzero_si128();
        for (std::size_t k = 0; k < pairs; ++k) {
            hit = _mm_or_si128(hit, _mm_and_si128(_mm_cmpeq_epi8(here, first[k]), _mm_cmpeq_epi8(next, second[k])));
        }
        bits |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(hit))) << o;
    }
#else
    for (int o = 0; o < 64; ++o) {
        if (hasPair(pairAt(p + o))) bits |= std::uint64_t(1) << o;
    }
#endif
    return bits;
}

std::size_t OutputMask::scan(std::string_view buf, bool more, std::vector<std::string_view>& pieces) const {
    const char* p = buf.data();
    const std::size_t n = buf.size();
    const bool windows = m_pairList.size() / 2 <= 8;
    std::size_t passed = 0;  // bytes of buf already appended to out
    std::size_t i = 0;       // places before it are done with
    // Candidates not yet looked at: bits for the places from `base` on, all
    // of them before `looked`.
    std::size_t base = 0;
    std::uint64_t bits = 0;
    std::size_t looked = 0;
    for (;;) {
        // The next place at or after `i` whose first two bytes start a value
        // (or whose first byte, the last of buf, may).
        std::size_t j = n;
        for (;;) {
            if (bits != 0) {
                j = base + static_cast<std::size_t>(__builtin_ctzll(bits));
                bits &= bits - 1;
                if (j >= i) break;
                continue;
            }
            const std::size_t from = std::max(i, looked);
            if (windows && from + 65 <= n) {
                base = from;
                bits = windowBits(p + from);
                looked = from + 64;
                continue;
            }
            // The last bytes, or more values than a window compares with.
            j = from;
            while (j < n && !(m_first[static_cast<unsigned char>(p[j])] && startsPair(buf, j))) ++j;
            looked = j + 1;
            break;
        }
        if (j >= n) {
            i = n;
            break;
        }
        std::size_t best = m_secrets.size();
        std::size_t bestSize = 0;
        bool mayGrow = false;  // a longer value could still match here
        const std::size_t left = n - j;
        const std::uint32_t head = left >= 4 ? load32(p + j) : 0;
        for (std::size_t k = 0; k < m_secrets.size(); ++k) {
            const std::string_view v = m_secrets[k].value.view();
            if (left >= v.size()) {
                if (head == m_heads[k] && v.size() > bestSize && sameBytes(p + j, v.data(), v.size())) {
                    best = k;
                    bestSize = v.size();
                }
            } else if (more && std::memcmp(p + j, v.data(), left) == 0) {
                mayGrow = true;
            }
        }
        if (mayGrow) {
            i = j;
            break;
        }
        if (best == m_secrets.size()) {
            i = j + 1;
            continue;
        }
        if (j > passed) pieces.emplace_back(p + passed, j - passed);
        pieces.emplace_back(m_placeholders[best]);
        i = j + bestSize;
        passed = i;
    }
    if (i > passed) pieces.emplace_back(p + passed, i - passed);
    return i;
}

std::string_view OutputMask::join(std::string_view chunk) {
    // What the pieces of the last call pointed into is done with now.
    base::wipeUsed(m_scratch.bytes());
    if (m_held.empty()) return chunk;
    m_scratch.assign(m_held.view(), chunk);
    return m_scratch.view();
}

void OutputMask::write(std::string_view chunk, std::vector<std::string_view>& pieces) {
    pieces.clear();
    const std::string_view buf = join(chunk);
    const std::size_t used = scan(buf, true, pieces);
    m_held.assign(buf.substr(used));
}

void OutputMask::finish(std::vector<std::string_view>& pieces) {
    pieces.clear();
    // The held tail moves to the scratch room, where the pieces may point.
    const std::string_view buf = join({});
    scan(buf, false, pieces);
    base::wipe(m_held.bytes());
}

void OutputMask::write(std::string_view chunk, std::string& out) {
    write(chunk, m_pieces);
    for (const auto piece : m_pieces) out.append(piece);
    base::wipeUsed(m_scratch.bytes());
}

void OutputMask::finish(std::string& out) {
    finish(m_pieces);
    for (const auto piece : m_pieces) out.append(piece);
    base::wipeUsed(m_scratch.bytes());
}

}  // namespace vestrane::refs
