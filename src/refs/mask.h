// The output mask of `run --mask`: a stream filter that replaces every
// occurrence of an injected value by <redacted:NAME>, also when the value
// arrives split across writes. Best effort: a program can always encode a
// value (or print a part of it) in a way no filter recognises.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/wipe.h"

namespace vestrane::refs {

class OutputMask {
public:
    // Shorter values are not masked: they would match ordinary output far
    // too often, and the placeholder would give them away.
    static constexpr std::size_t kMinLength = 4;

    struct Secret {
        std::string name;
        base::SecretString value;
    };

    // Masks the values of `secrets` that are at least kMinLength bytes long.
    // Where two values match at the same place the longer one wins, then the
    // one listed first.
    explicit OutputMask(std::vector<Secret> secrets);

    // Appends to `out` everything of the stream so far that can be passed
    // on; only a tail that may be the start of a value is held back.
    void write(std::string_view chunk, std::string& out);
    // The end of the stream: a held tail goes out as it is.
    void finish(std::string& out);

    // The same without a copy: sets `pieces` to what can be passed on, in
    // order, as parts of `chunk`, of the tail held from before, and
    // placeholders. They stay valid until the next call, and `chunk` must
    // stay as it is until then.
    void write(std::string_view chunk, std::vector<std::string_view>& pieces);
    void finish(std::vector<std::string_view>& pieces);

    // Whether any value is masked at all.
    bool active() const { return !m_secrets.empty(); }

private:
    // Masks `buf` into `pieces` (appended) and returns how much of it was
    // consumed; with `more`, stops at the first place a value may still begin.
    std::size_t scan(std::string_view buf, bool more, std::vector<std::string_view>& pieces) const;
    // Prepares `chunk` for a scan after what is held: the text to scan.
    std::string_view join(std::string_view chunk);

    // The 64 places from `p` on, as bits; `p` has 65 bytes to read.
    std::uint64_t windowBits(const char* p) const;
    // Whether the two bytes at `i` start some value.
    bool startsPair(std::string_view buf, std::size_t i) const;
    bool hasPair(unsigned pair) const { return m_pairs[pair / 64] >> (pair % 64) & 1; }

    std::vector<Secret> m_secrets;
    std::vector<std::string> m_placeholders;  // "<redacted:NAME>" of each
    std::vector<std::uint32_t> m_heads;  // the first four bytes of each value
    std::array<bool, 256> m_first{};     // bytes that start some value
    // The first two bytes of some value, one bit per pair: most places where
    // a first byte stands are passed over on this alone.
    std::vector<std::uint64_t> m_pairs;
    std::string m_pairList;  // the same pairs, two bytes each, once each
    base::SecretString m_held;
    base::SecretString m_scratch;
    std::vector<std::string_view> m_pieces;  // for the copying write
};

}  // namespace vestrane::refs
