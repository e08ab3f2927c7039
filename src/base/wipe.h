// Overwriting memory that held a secret (a value, the agent secret) once it
// has been printed or sent, so that it does not linger in the heap, in a
// core file or in memory handed out again.
#pragma once

#include <string.h>

#include <map>
#include <optional>
#include <string>

namespace vestrane::base {

inline void wipe(void* p, std::size_t n) {
    if (n) ::explicit_bzero(p, n);
}

// The whole buffer, including room past the end that held longer text.
inline void wipe(std::string& s) {
    s.resize(s.capacity());
    wipe(s.data(), s.size());
    s.clear();
}

inline void wipe(std::optional<std::map<std::string, std::string>>& values) {
    if (!values) return;
    for (auto& [key, value] : *values) wipe(value);
}

}  // namespace vestrane::base
