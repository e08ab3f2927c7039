// Overwriting memory that held a secret (a value, the agent secret) once it
// has been printed or sent, so that it does not linger in the heap, in a
// core file or in memory handed out again.
#pragma once

#include <string.h>

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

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

// What `s` holds, for a buffer that is wiped so after every use: the room
// past its end then holds nothing, and a large buffer is not written over
// whole each time.
inline void wipeUsed(std::string& s) {
    wipe(s.data(), s.size());
    s.clear();
}

inline void wipe(std::optional<std::map<std::string, std::string>>& values) {
    if (!values) return;
    for (auto& [key, value] : *values) wipe(value);
}

// A string that holds a secret value and wipes it when it is destroyed,
// overwritten or moved from.
class SecretString {
public:
    SecretString() = default;
    explicit SecretString(std::string_view bytes) : m_s(bytes) {}
    SecretString(const SecretString& other) : m_s(other.m_s) {}
    SecretString(SecretString&& other) noexcept : m_s(std::move(other.m_s)) { wipe(other.m_s); }
    SecretString& operator=(const SecretString& other) {
        if (this != &other) assign(other.m_s);
        return *this;
    }
    SecretString& operator=(SecretString&& other) noexcept {
        if (this != &other) {
            wipe(m_s);
            m_s = std::move(other.m_s);
            wipe(other.m_s);
        }
        return *this;
    }
    ~SecretString() { wipe(m_s); }

    std::string_view view() const { return m_s; }
    std::size_t size() const { return m_s.size(); }
    bool empty() const { return m_s.empty(); }

    // Replaces the contents with `a` followed by `b`; storage that is
    // outgrown is wiped before it is released.
    void assign(std::string_view a, std::string_view b = {}) {
        if (m_s.capacity() < a.size() + b.size()) {
            wipe(m_s);
            m_s.reserve(a.size() + b.size());
        }
        m_s.assign(a);
        m_s.append(b);
    }
    // The storage, for building a value in place; it is wiped with the rest.
    std::string& bytes() { return m_s; }

private:
    std::string m_s;
};

}  // namespace vestrane::base
