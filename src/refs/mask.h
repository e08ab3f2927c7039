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

    // Whether any value is masked at all.
    bool active() const { return !m_secrets.empty(); }

private:
    // Masks `buf` into `out` and returns how much of it was consumed; with
    // `more`, stops at the first place a value may still begin.
    std::size_t scan(std::string_view buf, bool more, std::string& out) const;

    // The next place at or after `i` where a value may start.
    std::size_t nextCandidate(std::string_view buf, std::size_t i) const;
    // Whether the two bytes at `i` start some value.
    bool startsPair(std::string_view buf, std::size_t i) const;

    std::vector<Secret> m_secrets;
    std::vector<std::uint32_t> m_heads;  // the first four bytes of each value
    std::array<bool, 256> m_first{};  // bytes that start some value
    std::string m_firstBytes;         // the same bytes, once each
    // The first two bytes of some value, one bit per pair: most places where
    // a first byte stands are passed over on this alone.
    std::vector<std::uint64_t> m_pairs;
    base::SecretString m_held;
    base::SecretString m_scratch;
};

}  // namespace vestrane::refs
