// The relay client: every reading operation becomes an auth request filed on
// the relay backend, polled until the user decides in the app, whose result
// comes back sealed to a key of this process.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/value.hpp>

#include "base/error.h"
#include "protocol/json.h"
#include "protocol/messages.h"
#include "protocol/secret_client.h"
#include "remote/http.h"
#include "remote/metadata.h"

namespace vestrane::remote {

struct createAuthRequestResponse {
    std::string RequestID;
    std::string ExpiresAt;  // read, not acted on
    static constexpr auto jsonFields() {
        return std::make_tuple(protocol::field("request_id", &createAuthRequestResponse::RequestID),
                               protocol::field("expires_at", &createAuthRequestResponse::ExpiresAt));
    }
};

struct authResultResponse {
    std::string Status;
    std::string EncryptedPayload;
    static constexpr auto jsonFields() {
        return std::make_tuple(protocol::field("status", &authResultResponse::Status),
                               protocol::field("encrypted_payload", &authResultResponse::EncryptedPayload));
    }
};

// `id` as one path segment: unreserved characters stay, every other byte is
// %XX, and the dot segments "." and ".." are escaped whole, so that no ID
// can point the request at another resource.
std::string escapePathSegment(std::string_view id);

class Client final : public protocol::SecretClient {
public:
    Client(std::string backendURL, std::string vaultID, std::optional<protocol::AgentCredential> agent);

    base::Result<protocol::AddSecretResultMessage> AddSecret(
        const std::optional<protocol::AddSecretHint>& hint) override;
    base::Status Close() override;
    base::Result<protocol::GetSecretResultMessage> GetSecret(const protocol::SecretQuery& query,
                                                             const std::string& reason) override;
    base::Result<protocol::GetSecretBlobsResultMessage> GetSecretBlobs(const std::string& secretID,
                                                                       const protocol::StringList& fieldKeys,
                                                                       const std::string& reason) override;
    base::Result<protocol::ListSecretsResultMessage> ListSecrets(const protocol::ListOpts& opts) override;

    const std::string& backendURL() const { return m_backendURL; }
    const std::string& vaultID() const { return m_vaultID; }
    const std::optional<protocol::AgentCredential>& agent() const { return m_agent; }

    Clock::duration pollInterval() const { return m_pollInterval; }
    Clock::duration pollTimeout() const { return m_pollTimeout; }
    void setPollInterval(Clock::duration d) { m_pollInterval = d; }
    void setPollTimeout(Clock::duration d) { m_pollTimeout = d; }
    // The limit on each whole HTTP exchange (10 seconds unless changed).
    void setExchangeTimeout(Clock::duration d) { m_http.setTimeout(d); }

    // One JSON exchange with the backend: `body` (if any) is written as
    // JSON, a 2xx answer's first JSON value is read into `out` (if any).
    template <class Out>
    base::Status doJSONWithContext(const Context& ctx, std::string_view method, std::string_view path,
                                   const MetaValue* body, Out* out) {
        if (!out) return exchange(ctx, method, path, body, nullptr);
        return exchange(ctx, method, path, body, [out](const boost::json::value& v) -> base::Status {
            *out = Out{};
            return protocol::decodeValue(v, *out, "value");
        });
    }
    template <class Out>
    base::Status doJSON(std::string_view method, std::string_view path, const MetaValue* body, Out* out) {
        return doJSONWithContext(Context::background(), method, path, body, out);
    }

    // Files an auth request; gives the request ID the backend assigned.
    base::Result<std::string> createAuthRequest(std::string_view requestType, MetaMap meta,
                                                std::string_view publicKey);
    // Fetches the request's current result. Time limits and cancellation
    // come back as ErrTimedOut.
    base::Result<authResultResponse> pollAuthResult(const Context& ctx, std::string_view requestID);

private:
    using Fill = std::function<base::Status(const boost::json::value&)>;
    base::Status exchange(const Context& ctx, std::string_view method, std::string_view path, const MetaValue* body,
                          const Fill& fill);

    // The approval flow shared by the three reading operations: files
    // `Request`'s type with `meta` and gives its result once approved.
    template <class Request>
    base::Result<typename Request::Result> doAuthRequest(MetaMap meta);

    std::string m_backendURL;
    std::string m_vaultID;
    std::optional<protocol::AgentCredential> m_agent;
    HttpClient m_http;
    Clock::duration m_pollInterval = std::chrono::milliseconds(1500);
    Clock::duration m_pollTimeout = std::chrono::seconds(120);
};

// The relay client for `backendURL`; never fails and does no I/O.
std::unique_ptr<Client> NewClient(const std::string& backendURL, const std::string& vaultID,
                                  const std::optional<protocol::AgentCredential>& agent);

}  // namespace vestrane::remote
