// The HTTP exchange under the relay client: one request, one buffered
// response, with a time limit per exchange and an optional deadline.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vestrane::remote {

using Clock = std::chrono::steady_clock;

// A deadline and a cancellation flag shared by the copies of one context.
class Context {
public:
    // Never expires and is never cancelled.
    static Context background() { return Context(); }
    // Expires `timeout` from now.
    static Context withTimeout(Clock::duration timeout);

    const std::optional<Clock::time_point>& deadline() const { return m_deadline; }
    void cancel() const { m_canceled->store(true); }
    bool canceled() const { return m_canceled->load(); }
    // "context deadline exceeded" or "context canceled" once either applies.
    base::Status err() const;

private:
    Context() = default;
    std::optional<Clock::time_point> m_deadline;
    std::shared_ptr<std::atomic<bool>> m_canceled = std::make_shared<std::atomic<bool>>(false);
};

inline constexpr base::ErrCode kDeadlineExceeded{"remote.deadline_exceeded"};
inline constexpr base::ErrCode kCanceled{"remote.canceled"};
// `text` with the user information (a name, a password) taken out of every
// URL in it: "http://alice:pw@proxy:3128" becomes "http://proxy:3128"; and
// the credentials of the proxy settings taken out wherever they stand.
std::string withoutUserInfo(std::string_view text);

base::Error deadlineExceeded();
base::Error canceled();

struct HttpResponse {
    long status = 0;
    std::string body;
    // Why the body stopped short (a time limit, a broken connection, the
    // size limit); `body` then holds what arrived before.
    std::optional<base::Error> bodyError;
};

// At most this much of a response body is kept; a relay that sends more is
// broken or hostile.
inline constexpr std::size_t kMaxResponseBody = std::size_t(64) << 20;

class HttpClient {
public:
    HttpClient();
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Limit on each whole exchange: connecting, redirects and the body.
    void setTimeout(Clock::duration limit) { m_timeout = limit; }

    // Sends `method` to `url` with `body` (none when null; then no
    // Content-Type either). Errors read "build request: ..." or
    // "send request: ..."; time limits and the context's deadline carry
    // kDeadlineExceeded, cancellation kCanceled.
    base::Result<HttpResponse> send(const Context& ctx, std::string_view method, const std::string& url,
                                    const std::string* body);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
    Clock::duration m_timeout = std::chrono::seconds(10);
};

}  // namespace vestrane::remote
