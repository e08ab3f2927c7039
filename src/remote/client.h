// The relay client: every reading operation becomes an auth request filed on
// the relay backend, polled until the user decides in the app, whose result
// comes back sealed to a key of this process.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "protocol/messages.h"
#include "protocol/secret_client.h"
#include "remote/http.h"
#include "remote/wire.h"

namespace vestrane::remote {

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
    // Stops the poll under way (its wait at once, an HTTP exchange within
    // about a second) and every later request.
    void cancel() override;
    base::Result<protocol::GetSecretResultMessage> GetSecret(const protocol::SecretQuery& query,
                                                             const std::string& reason) override;
    base::Result<protocol::GetSecretBlobsResultMessage> GetSecretBlobs(const std::string& secretID,
                                                                       const protocol::StringList& fieldKeys,
                                                                       const std::string& reason) override;
    base::Result<protocol::ListSecretsResultMessage> ListSecrets(const protocol::ListOpts& opts) override;

    const std::string& backendURL() const { return m_backendURL; }

    // Whether the backend answers HTTP at all: any status will do, so that
    // a relay that is up but refuses this path still counts as reachable.
    base::Status probe();

    void setPollInterval(Clock::duration d) { m_pollInterval = d; }
    void setPollTimeout(Clock::duration d) { m_pollTimeout = d; }
    // The limit on each whole HTTP exchange (10 seconds unless changed).
    void setExchangeTimeout(Clock::duration d) { m_http.setTimeout(d); }

private:
    // One exchange with the backend, with `body` (if any) as its JSON body;
    // gives the body of a 2xx answer, and any other answer as an error.
    base::Result<std::string> exchange(const Context& ctx, std::string_view method, std::string_view path,
                                       const std::string* body);
    // exchange, with the answer's first JSON value read as `Out`.
    template <class Out>
    base::Result<Out> exchangeJSON(const Context& ctx, std::string_view method, std::string_view path,
                                   const std::string* body);

    // Files an auth request; gives the request ID the backend assigned and
    // its expiry.
    base::Result<CreateAuthRequestResponse> createAuthRequest(std::string_view requestType, AuthRequestMeta meta,
                                                              std::string_view publicKey);
    // Fetches the request's current result. Time limits and cancellation
    // come back as ErrTimedOut.
    base::Result<AuthResultResponse> pollAuthResult(const Context& ctx, std::string_view requestID);

    // The approval flow shared by the three reading operations: files
    // `Request`'s type with `meta` and gives its result once approved.
    template <class Request>
    base::Result<typename Request::Result> doAuthRequest(AuthRequestMeta meta);

    std::string m_backendURL;
    std::string m_vaultID;
    std::optional<protocol::AgentCredential> m_agent;
    HttpClient m_http;
    Clock::duration m_pollInterval = std::chrono::milliseconds(1500);
    Clock::duration m_pollTimeout = std::chrono::seconds(120);

    // cancel() sets m_canceled, stops the context of the poll under way and
    // wakes the pause between polls.
    std::mutex m_cancelMutex;
    std::condition_variable m_cancelWake;
    bool m_canceled = false;
    const Context* m_polling = nullptr;
};

// The relay client for `backendURL`; never fails and does no I/O.
std::unique_ptr<Client> NewClient(const std::string& backendURL, const std::string& vaultID,
                                  const std::optional<protocol::AgentCredential>& agent);

}  // namespace vestrane::remote
