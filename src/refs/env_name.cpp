/*
 * Checks names against the shell rule and builds names from field keys. envNameForKey walks the
 * key byte by byte, upper-casing ASCII letters, keeping digits and "_", and turning anything else
 * into "_".
 */
#include "refs/env_name.h"

#include <cstdint>

#include "base/utf8.h"

namespace vestrane::refs {

namespace {

bool nameStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }

}  // namespace

bool isValidEnvName(std::string_view name) {
    if (name.empty() || !nameStart(name.front())) return false;
    for (const char c : name.substr(1)) {
        if (!nameStart(c) && !(c >= '0' && c <= '9')) return false;
    }
    return true;
}

std::string envNameForKey(std::string_view prefix, std::string_view key) {
    std::string out(prefix);
    const auto* p = reinterpret_cast<const unsigned char*>(key.data());
    for (std::size_t i = 0; i < key.size();) {
        const unsigned char c = p[i];
        // With prefix "X_", the key "db-url" gives "X_DB_URL".
        if (c >= 'a' && c <= 'z') {
            out += static_cast<char>(c - 'a' + 'A');
        } else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_') {
            out += static_cast<char>(c);
        } else if (std::uint32_t cp = 0; c >= 0x80) {
            out += '_';
            const std::size_t len = base::utf8SeqLen(p + i, key.size() - i, cp);
            i += len > 0 ? len : 1;
            continue;
        } else {
            out += '_';
        }
        ++i;
    }
    return out;
}

}  // namespace vestrane::refs
