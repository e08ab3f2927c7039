#include "remote/client.h"

#include <openssl/crypto.h>

#include <thread>

#include "base/hex.h"
#include "base/quote.h"
#include "base/utf8.h"
#include "remote/crypto.h"
#include "remote/errors.h"

namespace vestrane::remote {

namespace {

// The only member of a failed response's body that is looked at.
struct errorBody {
    std::string Error;
    static constexpr auto jsonFields() { return std::make_tuple(protocol::field("error", &errorBody::Error)); }
};

constexpr std::string_view kAuthRequestsPath = "/api/auth-requests";

bool isUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

}  // namespace

std::string escapePathSegment(std::string_view id) {
    if (id == "." || id == "..") {
        std::string out;
        for (std::size_t i = 0; i < id.size(); ++i) out += "%2E";
        return out;
    }
    std::string out;
    out.reserve(id.size());
    for (unsigned char c : id) {
        if (isUnreserved(c)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            base::appendHexByte(out, c, base::kHexUpper);
        }
    }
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

base::Status Client::exchange(const Context& ctx, std::string_view method, std::string_view path,
                              const MetaValue* body, const Fill& fill) {
    // Our writer has no failure mode: bad UTF-8 becomes U+FFFD.
    std::optional<std::string> encoded;
    if (body) encoded = encodeMeta(*body);
    std::string url = m_backendURL;
    url += path;

    auto resp = m_http.send(ctx, method, url, encoded ? &*encoded : nullptr);
    if (!resp) return std::move(resp).error();

    if (resp->status >= 200 && resp->status <= 299) {
        if (!fill) return {};
        if (resp->bodyError) return resp->bodyError->wrap("decode response");
        auto parsed = protocol::parseFirstJson(resp->body);
        if (!parsed) return std::move(parsed).error().wrap("decode response");
        if (auto s = fill(*parsed); !s) return std::move(s).error().wrap("decode response");
        return {};
    }
    // The body of a failure is a courtesy; whatever is wrong with it, the
    // status code still tells the story.
    if (auto parsed = protocol::parseFirstJson(resp->body)) {
        if (auto eb = protocol::decodeFrom<errorBody>(*parsed); eb && !eb->Error.empty()) {
            return base::Error(std::move(eb->Error));
        }
    }
    return base::Error("request failed with status " + std::to_string(resp->status));
}

base::Result<std::string> Client::createAuthRequest(std::string_view requestType, MetaMap meta,
                                                    std::string_view publicKey) {
    if (m_agent) {
        meta["agent_id"] = m_agent->ID;
        meta["agent_secret"] = m_agent->Secret;
        if (!base::isBlank(m_agent->Name)) meta["agent_name"] = m_agent->Name;
        if (!base::isBlank(m_agent->Description)) meta["agent_description"] = m_agent->Description;
    }
    const MetaValue request(MetaMap{
        {"cli_public_key", std::string(publicKey)},
        {"request_meta", pruneNilMap(meta)},
        {"request_type", std::string(requestType)},
        {"vault_id", m_vaultID},
    });
    createAuthRequestResponse out;
    if (auto s = doJSON("POST", kAuthRequestsPath, &request, &out); !s) {
        return std::move(s).error().wrap("create auth request");
    }
    if (out.RequestID.empty()) return base::Error("create auth request returned empty request_id");
    return std::move(out.RequestID);
}

base::Result<authResultResponse> Client::pollAuthResult(const Context& ctx, std::string_view requestID) {
    std::string path(kAuthRequestsPath);
    path += '/';
    path += escapePathSegment(requestID);
    path += "/result";
    authResultResponse out;
    if (auto s = doJSONWithContext(ctx, "GET", path, nullptr, &out); !s) {
        if (s.error().is(kDeadlineExceeded) || s.error().is(kCanceled)) {
            return ErrTimedOut();
        }
        return std::move(s).error();
    }
    return out;
}

template <class Request>
base::Result<typename Request::Result> Client::doAuthRequest(MetaMap meta) {
    using R = typename Request::Result;
    auto pair = GenerateKeyPair();
    if (!pair) return std::move(pair).error();
    auto requestID = createAuthRequest(Request::kType, std::move(meta), pair->PublicKeyBase64());
    if (!requestID) return std::move(requestID).error();

    // The deadline covers waiting for the user, not the filing.
    const Context ctx = Context::withTimeout(m_pollTimeout);
    struct CancelOnReturn {
        const Context& ctx;
        ~CancelOnReturn() { ctx.cancel(); }
    } cancelOnReturn{ctx};
    const Clock::time_point deadline = *ctx.deadline();

    for (;;) {
        auto result = pollAuthResult(ctx, *requestID);
        if (!result) {
            if (result.error().is(kTimedOut)) return std::move(result).error();
            return std::move(result).error().wrap("poll auth result");
        }
        const std::string& status = result->Status;
        if (status == "denied") return ErrDenied();
        if (status == "expired") return ErrExpired();
        if (status == "approved") {
            if (result->EncryptedPayload.empty()) return base::Error("approved result missing encrypted payload");
            auto plaintext = DecryptPayload(result->EncryptedPayload, pair->PrivateKey);
            if (!plaintext) return std::move(plaintext).error();
            auto record = protocol::decode<R>(*plaintext);
            OPENSSL_cleanse(plaintext->data(), plaintext->size());
            if (!record) return std::move(record).error().wrap("decode approved payload");
            return std::move(*record);
        }
        if (status != "pending") return base::Error("unexpected auth result status " + base::quote(status));

        // The wait runs from the end of one poll to the start of the next.
        if (deadline - Clock::now() <= m_pollInterval) {
            std::this_thread::sleep_until(deadline);
            return ErrTimedOut();
        }
        std::this_thread::sleep_for(m_pollInterval);
    }
}

base::Result<protocol::AddSecretResultMessage> Client::AddSecret(const std::optional<protocol::AddSecretHint>&) {
    return ErrUnsupported();
}

base::Status Client::Close() { return {}; }

base::Result<protocol::ListSecretsResultMessage> Client::ListSecrets(const protocol::ListOpts& opts) {
    MetaMap meta;
    meta["reason"] = emptyToNil(opts.Reason);
    meta["filter"] = MetaMap{
        {"provider", emptyToNil(opts.Provider)},
        {"tags", emptySliceToNil(opts.Tags)},
        {"search", emptyToNil(opts.Search)},
    };
    meta["pagination"] = MetaMap{
        {"offset", intToNil(opts.Offset)},
        {"limit", intToNil(opts.Limit)},
    };
    return doAuthRequest<protocol::ListSecretsRequest>(std::move(meta));
}

base::Result<protocol::GetSecretResultMessage> Client::GetSecret(const protocol::SecretQuery& query,
                                                                 const std::string& reason) {
    MetaMap meta;
    meta["reason"] = emptyToNil(reason);
    meta["secret_name"] = emptyToNil(query.Name);
    meta["secret_id"] = emptyToNil(query.ID);
    return doAuthRequest<protocol::GetSecretRequest>(std::move(meta));
}

base::Result<protocol::GetSecretBlobsResultMessage> Client::GetSecretBlobs(const std::string& secretID,
                                                                           const protocol::StringList& fieldKeys,
                                                                           const std::string& reason) {
    MetaMap meta;
    meta["reason"] = emptyToNil(reason);
    meta["secret_id"] = secretID;
    meta["field_keys"] = fieldKeys;
    return doAuthRequest<protocol::GetSecretBlobsRequest>(std::move(meta));
}

}  // namespace vestrane::remote
