// Clearing memory that held a secret value before it is released, so that
// the value does not outlive its use in freed heap blocks or a core dump.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace vestrane::base {

// Overwrites `n` bytes at `p` with zeros; the compiler may not drop it.
void wipe(void* p, std::size_t n);

// Overwrites all of `s`'s storage (its capacity, not only its length) and
// leaves it empty.
void wipe(std::string& s);

// A string that holds a secret value and wipes it when it is destroyed,
// overwritten or moved from.
class SecretString {
public:
    SecretString() = default;
    explicit SecretString(std::string_view bytes) : m_s(bytes) {}
    SecretString(const SecretString& other) : m_s(other.m_s) {}
    SecretString(SecretString&& other) noexcept : m_s(std::move(other.m_s)) { wipe(other.m_s); }
    SecretString& operator=(const SecretString& other) {
        if (this != &other) {
            wipe(m_s);
            m_s = other.m_s;
        }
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
