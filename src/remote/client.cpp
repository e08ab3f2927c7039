#include "remote/client.h"

#include <openssl/crypto.h>


#include "base/hex.h"
#include "base/quote.h"
#include "base/wipe.h"
#include "remote/crypto.h"
#include "remote/errors.h"
#include "remote/expiry.h"
#include "remote/metadata.h"

namespace vestrane::remote {

namespace {

constexpr std::string_view kAuthRequestsPath = "/api/auth-requests";

}  // namespace

std::string escapePathSegment(std::string_view id) {
    if (id == "." || id == "..") {
        std::string out;
        for (std::size_t i = 0; i < id.size(); ++i) out += "%2E";
        return out;
    }
    std::string out;
    out.reserve(id.size());
    for (unsigned char c : id) base::appendPercentEncoded(out, c);
    return out;
}

Client::Client(std::string backendURL, std::string vaultID, std::optional<protocol::AgentCredential> agent)
    : m_backendURL(std::move(backendURL)), m_vaultID(std::move(vaultID)), m_agent(std::move(agent)) {}

std::unique_ptr<Client> NewClient(const std::string& backendURL, const std::string& vaultID,
                                  const std::optional<protocol::AgentCredential>& agent) {
    std::string url = backendURL;
    while (!url.empty() && url.back() == '/') url.pop_back();
    return std::make_unique<Client>(std::move(url), vaultID, agent);
}

base::Result<std::string> Client::exchange(const Context& ctx, std::string_view method, std::string_view path,
                                           const std::string* body) {
    std::string url = m_backendURL;
    url += path;
    HttpResponse resp = TRY(m_http.send(ctx, method, url, body));
    if (resp.status >= 200 && resp.status <= 299) {
        if (resp.bodyError) return resp.bodyError->wrap("decode response");
        return std::move(resp.body);
    }
    // The body of a failure is a courtesy; whatever is wrong with it, the
    // status code still tells the story.
    if (auto parsed = protocol::parseFirstJson(resp.body)) {
        if (auto eb = protocol::decodeFrom<ErrorBody>(*parsed); eb && !eb->Error.empty()) {
            return base::Error(std::move(eb->Error));
        }
    }
    return base::Error("request failed with status " + std::to_string(resp.status));
}

template <class Out>
base::Result<Out> Client::exchangeJSON(const Context& ctx, std::string_view method, std::string_view path,
                                       const std::string* body) {
    const std::string text = TRY(exchange(ctx, method, path, body));
    const boost::json::value parsed = TRY_WRAP("decode response", protocol::parseFirstJson(text));
    return TRY_WRAP("decode response", protocol::decodeFrom<Out>(parsed));
}

base::Result<CreateAuthRequestResponse> Client::createAuthRequest(std::string_view requestType, AuthRequestMeta meta,
                                                                  std::string_view publicKey) {
    if (m_agent) addAgent(meta, *m_agent);
    const AuthRequestBody request{std::string(publicKey), std::move(meta), std::string(requestType), m_vaultID};
    // Our writer has no failure mode: bad UTF-8 becomes U+FFFD. The body
    // holds the agent secret: sent, then wiped.
    std::string body = protocol::encode(request);
    using Response = CreateAuthRequestResponse;
    auto sent = exchangeJSON<Response>(Context::background(), "POST", kAuthRequestsPath, &body);
    base::wipe(body);
    auto out = TRY_WRAP("create auth request", std::move(sent));
    if (out.RequestID.empty()) return base::Error("create auth request returned empty request_id");
    return out;
}

base::Result<AuthResultResponse> Client::pollAuthResult(const Context& ctx, std::string_view requestID) {
    std::string path(kAuthRequestsPath);
    path += '/';
    path += escapePathSegment(requestID);
    path += "/result";
    auto out = exchangeJSON<AuthResultResponse>(ctx, "GET", path, nullptr);
    if (!out && (out.error().is(kDeadlineExceeded) || out.error().is(kCanceled))) return ErrTimedOut();
    return out;
}

template <class Request>
base::Result<typename Request::Result> Client::doAuthRequest(AuthRequestMeta meta) {
    using R = typename Request::Result;
    {
        std::lock_guard lock(m_cancelMutex);
        if (m_canceled) return protocol::ErrCanceled();
    }
    const KeyPair pair = TRY(GenerateKeyPair());
    const std::string reason = meta.Reason.value_or(std::string());
    const CreateAuthRequestResponse filed =
        TRY(createAuthRequest(Request::kType, std::move(meta), pair.PublicKeyBase64()));
    const std::string& requestID = filed.RequestID;

    // The deadline covers waiting for the user, not the filing.
    const Context ctx = Context::withTimeout(m_pollTimeout);
    {
        std::lock_guard lock(m_cancelMutex);
        if (m_canceled) return protocol::ErrCanceled();
        m_polling = &ctx;
    }
    struct CancelOnReturn {
        Client& client;
        const Context& ctx;
        ~CancelOnReturn() {
            std::lock_guard lock(client.m_cancelMutex);
            client.m_polling = nullptr;
            ctx.cancel();
        }
    } cancelOnReturn{*this, ctx};
    const auto canceled = [this] {
        std::lock_guard lock(m_cancelMutex);
        return m_canceled;
    };
    const Clock::time_point deadline = *ctx.deadline();
    // The wait ends at our deadline, or when the relay lets the request expire.
    Clock::time_point expires = deadline;
    if (auto at = steadyExpiry(filed.ExpiresAt, Clock::now(), std::chrono::system_clock::now()); at && *at < expires) {
        expires = *at;
    }

    for (;;) {
        auto result = pollAuthResult(ctx, requestID);
        if (canceled()) return protocol::ErrCanceled();
        if (!result) {
            if (result.error().is(kTimedOut)) return std::move(result).error();
            return std::move(result).error().wrap("poll auth result");
        }
        const std::string& status = result->Status;
        if (status == "denied") return ErrDenied();
        if (status == "expired") return ErrExpired();
        if (status == "approved") {
            if (result->EncryptedPayload.empty()) return base::Error("approved result missing encrypted payload");
            std::string plaintext = TRY(DecryptPayload(result->EncryptedPayload, pair.PrivateKey));
            auto record = protocol::decode<R>(plaintext);
            OPENSSL_cleanse(plaintext.data(), plaintext.size());
            return TRY_WRAP("decode approved payload", std::move(record));
        }
        if (status != "pending") return base::Error("unexpected auth result status " + base::quote(status));
        notifyWaiting({reason, expires});

        // The wait runs from the end of one poll to the start of the next.
        const bool last = deadline - Clock::now() <= m_pollInterval;
        {
            std::unique_lock lock(m_cancelMutex);
            if (m_cancelWake.wait_until(lock, last ? deadline : Clock::now() + m_pollInterval,
                                        [this] { return m_canceled; })) {
                return protocol::ErrCanceled();
            }
        }
        if (last) return ErrTimedOut();
    }
}

base::Result<protocol::AddSecretResultMessage> Client::AddSecret(const std::optional<protocol::AddSecretHint>&) {
    return ErrUnsupported();
}

base::Status Client::Close() { return {}; }

void Client::cancel() {
    std::lock_guard lock(m_cancelMutex);
    m_canceled = true;
    if (m_polling) m_polling->cancel();
    m_cancelWake.notify_all();
}

base::Status Client::probe() {
    std::string url = m_backendURL;
    url += kAuthRequestsPath;
    const Context ctx = Context::withTimeout(std::chrono::seconds(5));
    TRY_WRAP("reach the relay", m_http.send(ctx, "GET", url, nullptr));
    return {};
}

base::Result<protocol::ListSecretsResultMessage> Client::ListSecrets(const protocol::ListOpts& opts) {
    return doAuthRequest<protocol::ListSecretsRequest>(listMeta(opts));
}

base::Result<protocol::GetSecretResultMessage> Client::GetSecret(const protocol::SecretQuery& query,
                                                                 const std::string& reason) {
    return doAuthRequest<protocol::GetSecretRequest>(getMeta(query, reason));
}

base::Result<protocol::GetSecretBlobsResultMessage> Client::GetSecretBlobs(const std::string& secretID,
                                                                           const protocol::StringList& fieldKeys,
                                                                           const std::string& reason) {
    return doAuthRequest<protocol::GetSecretBlobsRequest>(blobsMeta(secretID, fieldKeys, reason));
}

}  // namespace vestrane::remote
