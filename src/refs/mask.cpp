#include "refs/mask.h"

#include <algorithm>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace vestrane::refs {

OutputMask::OutputMask(std::vector<Secret> secrets) : m_pairs(65536 / 64) {
    for (auto& s : secrets) {
        if (s.value.size() < kMinLength) continue;
        const auto b0 = static_cast<unsigned char>(s.value.view()[0]);
        const auto b1 = static_cast<unsigned char>(s.value.view()[1]);
        if (!m_first[b0]) m_firstBytes += static_cast<char>(b0);
        m_first[b0] = true;
        const unsigned pair = b0 << 8 | b1;
        m_pairs[pair / 64] |= std::uint64_t(1) << (pair % 64);
        std::uint32_t head;
        std::memcpy(&head, s.value.view().data(), 4);
        m_heads.push_back(head);
        m_secrets.push_back(std::move(s));
    }
}

bool OutputMask::startsPair(std::string_view buf, std::size_t i) const {
    // The last byte of what has arrived may start a value that is still
    // coming.
    if (i + 1 >= buf.size()) return true;
    const unsigned pair = static_cast<unsigned char>(buf[i]) << 8 | static_cast<unsigned char>(buf[i + 1]);
    return m_pairs[pair / 64] >> (pair % 64) & 1;
}

std::size_t OutputMask::nextCandidate(std::string_view buf, std::size_t i) const {
    const char* p = buf.data();
    const std::size_t n = buf.size();
#ifdef __SSE2__
    // Sixteen bytes at a time against each first byte; most output holds
    // none of them, or few.
    const std::size_t firsts = m_firstBytes.size();
    if (firsts > 0 && firsts <= 8) {
        __m128i want[8];
        for (std::size_t k = 0; k < firsts; ++k) want[k] = _mm_set1_epi8(m_firstBytes[k]);
        for (; i + 16 <= n; i += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
            __m128i hit = _mm_cmpeq_epi8(v, want[0]);
            for (std::size_t k = 1; k < firsts; ++k) hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, want[k]));
            for (unsigned bits = static_cast<unsigned>(_mm_movemask_epi8(hit)); bits != 0; bits &= bits - 1) {
                const std::size_t at = i + static_cast<std::size_t>(__builtin_ctz(bits));
                if (startsPair(buf, at)) return at;
            }
        }
    }
#endif
    for (; i < n; ++i) {
        if (m_first[static_cast<unsigned char>(p[i])] && startsPair(buf, i)) return i;
    }
    return n;
}

std::size_t OutputMask::scan(std::string_view buf, bool more, std::string& out) const {
    std::size_t passed = 0;  // bytes of buf already appended to out
    std::size_t i = 0;
    for (;;) {
        i = nextCandidate(buf, i);
        if (i >= buf.size()) break;
        const Secret* best = nullptr;
        bool mayGrow = false;  // a longer value could still match here
        const std::string_view rest = buf.substr(i);
        std::uint32_t head = 0;
        if (rest.size() >= 4) std::memcpy(&head, rest.data(), 4);
        for (std::size_t k = 0; k < m_secrets.size(); ++k) {
            const std::string_view v = m_secrets[k].value.view();
            if (rest.size() >= v.size()) {
                if (head == m_heads[k] && std::memcmp(rest.data(), v.data(), v.size()) == 0 &&
                    (!best || v.size() > best->value.size())) {
                    best = &m_secrets[k];
                }
            } else if (more && std::memcmp(rest.data(), v.data(), rest.size()) == 0) {
                mayGrow = true;
            }
        }
        if (mayGrow) break;
        if (!best) {
            ++i;
            continue;
        }
        out.append(buf.substr(passed, i - passed));
        out.append("<redacted:").append(best->name).append(">");
        i += best->value.size();
        passed = i;
    }
    i = std::min(i, buf.size());
    out.append(buf.substr(passed, i - passed));
    return i;
}

void OutputMask::write(std::string_view chunk, std::string& out) {
    std::string_view buf = chunk;
    if (!m_held.empty()) {
        m_scratch.assign(m_held.view(), chunk);
        buf = m_scratch.view();
    }
    const std::size_t used = scan(buf, true, out);
    m_held.assign(buf.substr(used));
    base::wipeUsed(m_scratch.bytes());
}

void OutputMask::finish(std::string& out) {
    scan(m_held.view(), false, out);
    base::wipe(m_held.bytes());
}

}  // namespace vestrane::refs
