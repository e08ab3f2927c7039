#include "agent/identity.h"

#include <cstdint>
#include <optional>

#include "base/base64.h"
#include "base/paths.h"
#include "base/random.h"
#include "protocol/json_file.h"

namespace vestrane::agent {

namespace {

bool isSpace(std::uint32_t cp) {
    switch (cp) {
        case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
        case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
        case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            return cp >= 0x2000 && cp <= 0x200A;
    }
}

// The code point of the well-formed UTF-8 sequence at `s[i]` and its
// length; a malformed byte counts as one non-space character.
std::pair<std::uint32_t, std::size_t> decodeAt(std::string_view s, std::size_t i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) return {b0, 1};
    const std::size_t len = b0 >= 0xF8 ? 0 : b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC0 ? 2 : 0;
    if (len == 0 || i + len > s.size()) return {0xFFFD, 1};
    std::uint32_t cp = b0 & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) return {0xFFFD, 1};
        cp = (cp << 6) | (b & 0x3F);
    }
    // Overlong forms and surrogates are not characters: an overlong space
    // must not be trimmed as if it were one.
    static constexpr std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {0xFFFD, 1};
    return {cp, len};
}

}  // namespace

std::string_view trimSpace(std::string_view s) {
    // Leading: walk forward over whole characters.
    std::size_t begin = 0;
    while (begin < s.size()) {
        auto [cp, len] = decodeAt(s, begin);
        if (!isSpace(cp)) break;
        begin += len;
    }
    s.remove_prefix(begin);
    // Trailing: find the start of the last character by skipping
    // continuation bytes, then test it.
    while (!s.empty()) {
        std::size_t start = s.size() - 1;
        while (start > 0 && s.size() - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
        auto [cp, len] = decodeAt(s, start);
        if (start + len != s.size() || !isSpace(cp)) break;
        s.remove_suffix(len);
    }
    return s;
}

base::Result<std::string> randomToken(std::size_t n) {
    std::string bytes(n, '\0');
    if (auto s = base::fillRandom(bytes.data(), n); !s.ok()) return std::move(s).error().wrap("generate random token");
    return base::base64Encode(bytes, base::Base64Alphabet::UrlSafe, base::Base64Padding::Without);
}

base::Result<std::string> Path() { return base::stateFilePath("agent.json"); }

base::Result<Identity> Load() {
    const std::string data = TRY(base::readFile(TRY(Path())));
    Identity id = TRY_WRAP("parse agent identity", protocol::decode<Identity>(data));
    if (id.ID.empty() || id.Secret.empty()) return base::Error("agent identity is incomplete");
    return id;
}

base::Result<Identity> New() {
    std::string id = TRY(randomToken(12));
    std::string secret = TRY(randomToken(24));
    return Identity{std::move(id), std::move(secret), {}, {}};
}

base::Status Save(const Identity* id) {
    if (id == nullptr) return base::Error("agent identity is required");
    return protocol::saveJsonFile(TRY(Path()), *id, "create agent dir", "write agent identity");
}

base::Result<Identity> EnsureRegistered(std::string_view name, std::string_view description) {
    std::optional<Identity> id;
    if (auto loaded = Load(); loaded) {
        id = std::move(*loaded);
    } else if (loaded.error().is(base::kNotExist)) {
        id = TRY(New());
    } else {
        return std::move(loaded).error();
    }

    if (auto n = trimSpace(name); !n.empty()) id->Name = n;
    if (auto d = trimSpace(description); !d.empty()) id->Description = d;
    if (trimSpace(id->Name).empty() || trimSpace(id->Description).empty()) return ErrNameAndDescriptionRequired();

    TRY(Save(&*id));
    return std::move(*id);
}

}  // namespace vestrane::agent
