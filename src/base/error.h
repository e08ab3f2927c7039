// Errors as values: a text, the chain of identities it wraps, and the errno
// that started it (if any).
#pragma once

#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace vestrane::base {

// Identities that callers test for, also through any number of wraps.
enum class ErrCode : std::uint8_t {
    NotConfigured,
    NameAndDescriptionRequired,
    Denied,
    Expired,
    TimedOut,
    Unsupported,
    NotExist,        // the platform's "file does not exist" condition
    Eof,             // end of stream before the first byte
    UnexpectedEof,   // end of stream part-way through
    DeadlineExceeded,
    Canceled,
    FrameTooLarge,
    TransportUnavailable,
};

class Error {
public:
    explicit Error(std::string text) : m_text(std::move(text)) {}
    Error(std::string text, ErrCode code) : m_text(std::move(text)), m_codes{code} {}

    // An error from a failed system call: "<what>: <strerror>", keeping errno.
    static Error fromErrno(std::string_view what, int err);

    const std::string& text() const { return m_text; }
    int sysErrno() const { return m_errno; }

    // True when this error, or any error it wraps, carries `code`.
    bool is(ErrCode code) const;

    // "prefix: <this text>", keeping every identity of this error.
    Error wrap(std::string_view prefix) const&;
    Error wrap(std::string_view prefix) &&;

    Error& withCode(ErrCode code) {
        m_codes.push_back(code);
        return *this;
    }

private:
    std::string m_text;
    std::vector<ErrCode> m_codes;
    int m_errno = 0;
};

// The fixed errors of the program, recognised by identity.
Error errNotConfigured();
Error errNameAndDescriptionRequired();
Error errDenied();
Error errExpired();
Error errTimedOut();
Error errUnsupported();
Error errEof();
Error errUnexpectedEof();

// A value or an error, never both.
template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : m_v(std::in_place_index<0>, std::move(value)) {}
    Result(Error err) : m_v(std::in_place_index<1>, std::move(err)) {}

    bool ok() const { return m_v.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(m_v); }
    const T& value() const& { return std::get<0>(m_v); }
    T&& value() && { return std::get<0>(std::move(m_v)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    const Error& error() const& { return std::get<1>(m_v); }
    Error&& error() && { return std::get<1>(std::move(m_v)); }

private:
    std::variant<T, Error> m_v;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error err) : m_err(std::move(err)), m_failed(true) {}

    bool ok() const { return !m_failed; }
    explicit operator bool() const { return ok(); }
    const Error& error() const& { return m_err; }
    Error&& error() && { return std::move(m_err); }

private:
    Error m_err{std::string()};
    bool m_failed = false;
};

using Status = Result<void>;

}  // namespace vestrane::base
