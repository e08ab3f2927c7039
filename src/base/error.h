// Errors as values: a text, the identities it carries through any number of
// wraps, and the errno that started it (if any).
#pragma once

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace vestrane::base {

// An identity that callers test for, also through any number of wraps. It is
// compared by name, not by address, so that it means the same thing in every
// library and executable; each module declares the identities it produces.
class ErrCode {
public:
    constexpr explicit ErrCode(std::string_view name) : m_name(name) {}
    constexpr std::string_view name() const { return m_name; }
    friend constexpr bool operator==(ErrCode a, ErrCode b) { return a.m_name == b.m_name; }

private:
    std::string_view m_name;
};

// The platform's "file does not exist" condition.
inline constexpr ErrCode kNotExist{"not_exist"};
// A file that a write was told not to replace is there.
inline constexpr ErrCode kExist{"exist"};
// End of stream before the first byte, and part-way through.
inline constexpr ErrCode kEof{"eof"};
inline constexpr ErrCode kUnexpectedEof{"unexpected_eof"};

class Error {
public:
    [[gnu::cold]] explicit Error(std::string text);
    [[gnu::cold]] Error(std::string text, ErrCode code);

    // An error from a failed system call: "<what>: <strerror>", keeping errno.
    [[gnu::cold]] static Error fromErrno(std::string_view what, int err);

    const std::string& text() const { return m_text; }
    int sysErrno() const { return m_errno; }

    // True when this error, or any error it wraps, carries `code`.
    bool is(ErrCode code) const;

    // "prefix: <this text>", keeping every identity of this error.
    [[gnu::cold]] Error wrap(std::string_view prefix) const&;
    [[gnu::cold]] Error wrap(std::string_view prefix) &&;

    Error& withCode(ErrCode code) {
        m_codes.push_back(code);
        return *this;
    }

private:
    std::string m_text;
    std::vector<ErrCode> m_codes;
    int m_errno = 0;
};

[[gnu::cold]] Error errEof();
[[gnu::cold]] Error errUnexpectedEof();

// strerror(err) starting in lower case, the way it reads inside our messages
// ("connect: no such file or directory").
std::string errnoText(int err);

// A value or an error, never both.
template <class T>
class [[nodiscard]] Result {
public:
    using value_type = T;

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

    // The value, moved out; what TRY gives back.
    T release() && { return std::get<0>(std::move(m_v)); }

private:
    std::variant<T, Error> m_v;
};

template <>
class [[nodiscard]] Result<void> {
public:
    using value_type = void;

    Result() = default;
    Result(Error err) : m_err(std::move(err)) {}

    bool ok() const { return !m_err; }
    explicit operator bool() const { return ok(); }
    const Error& error() const& { return *m_err; }
    Error&& error() && { return std::move(*m_err); }
    void release() && {}

private:
    std::optional<Error> m_err;
};

using Status = Result<void>;

// Hands a failure on: out of line and cold, so that the compiler moves every
// path that fails out of the code that runs.
[[gnu::cold, gnu::noinline]] Error passOn(Error&& err);

}  // namespace vestrane::base

#define VESTRANE_CONCAT_(a, b) a##b
#define VESTRANE_CONCAT(a, b) VESTRANE_CONCAT_(a, b)

// Evaluates a Result; on failure returns its error from the enclosing
// function, otherwise gives its value (nothing for a Status). Each use has a
// variable of its own, so that uses can nest.
#define TRY(...) VESTRANE_TRY_(VESTRANE_CONCAT(vestrane_try_, __COUNTER__), __VA_ARGS__)
#define VESTRANE_TRY_(r, ...)                                \
    ({                                                       \
        auto&& r = (__VA_ARGS__);                            \
        if (!r.ok()) return ::vestrane::base::passOn(std::move(r).error()); \
        std::move(r).release();                              \
    })

// TRY that puts "<prefix>: " in front of the error it returns.
#define TRY_WRAP(prefix, ...) VESTRANE_TRY_WRAP_(VESTRANE_CONCAT(vestrane_try_, __COUNTER__), prefix, __VA_ARGS__)
#define VESTRANE_TRY_WRAP_(r, prefix, ...)                   \
    ({                                                       \
        auto&& r = (__VA_ARGS__);                            \
        if (!r.ok()) return std::move(r).error().wrap(prefix); \
        std::move(r).release();                              \
    })
