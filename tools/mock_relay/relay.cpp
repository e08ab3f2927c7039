/*
 * Implements the relay's HTTP logic without any networking. handle routes a request target to
 * create or poll. create validates a filing and stores it under a fresh ID in a mutex-guarded map.
 * poll counts each poll and decides a status from the configured Policy; for approved requests it
 * builds the result from the vault and seals it to the client's key. Content faults from the
 * options alter those answers, and the parse helpers turn command-line text into Policy, Fault and
 * FaultScope values.
 */
#include "relay.h"

#include <time.h>

#include <charconv>
#include <cstring>

#include "base/base64.h"
#include "base/hex.h"
#include "base/random.h"
#include "remote/crypto.h"
#include "remote/wire.h"

namespace vestrane::mock {

namespace {

using namespace vestrane::protocol;

constexpr std::string_view kCreatePath = "/api/auth-requests";
constexpr std::string_view kResultSuffix = "/result";

using remote::AuthRequestBody;
using remote::AuthRequestMeta;
using remote::AuthResultResponse;
using remote::CreateAuthRequestResponse;
using remote::ErrorBody;

HttpReply errorReply(unsigned status, std::string text) { return {status, encode(ErrorBody{std::move(text)})}; }

HttpReply jsonReply(unsigned status, std::string body) { return {status, std::move(body)}; }

// Formats t in UTC to whole seconds with a trailing Z; to_time_t drops any fraction of a second.
std::string rfc3339(std::chrono::system_clock::time_point t) {
    const std::time_t secs = std::chrono::system_clock::to_time_t(t);
    struct tm tm {};
    gmtime_r(&secs, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

// Accepts only a whole string of decimal digits. Empty input, trailing text and negative values
// all fail; from_chars takes a leading minus because out is signed, and the final test rejects the
// result.
bool parseUnsigned(std::string_view s, std::int64_t& out) {
    if (s.empty()) return false;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && end == s.data() + s.size() && out >= 0;
}

// Adding a secret needs the app's own dialog and never goes through the relay.
bool knownRequestType(std::string_view t) {
    return t == ListSecretsRequest::kType || t == GetSecretRequest::kType || t == GetSecretBlobsRequest::kType;
}

}  // namespace

base::Result<Policy> Policy::parse(std::string_view spec) {
    Policy p;
    if (spec == "approve") {
        p.kind = Kind::Approve;
    } else if (spec == "deny") {
        p.kind = Kind::Deny;
    } else if (spec == "expire") {
        p.kind = Kind::Expire;
    } else if (spec == "pending") {
        p.kind = Kind::Pending;
    } else if (spec.starts_with("approve-after:")) {
        p.kind = Kind::ApproveAfter;
        // substr(14) skips "approve-after:". "approve-after:3" gives pendingPolls 3, and
        // "approve-after:" alone fails because the rest is empty.
        if (!parseUnsigned(spec.substr(14), p.pendingPolls)) {
            return base::Error("invalid policy \"" + std::string(spec) + "\": want approve-after:N with N >= 0");
        }
    } else if (spec.starts_with("status:")) {
        p.kind = Kind::Status;
        p.text = spec.substr(7);
    } else if (spec.starts_with("error:")) {
        p.kind = Kind::Error;
        std::string_view rest = spec.substr(6);
        const auto colon = rest.find(':');
        std::int64_t code = 0;
        // With no colon, rest.substr(0, npos) is the whole rest. "error:503" gives 503 with empty
        // text, and "error:503:busy" gives 503 with text "busy".
        if (!parseUnsigned(rest.substr(0, colon), code) || code < 200 || code > 599) {
            return base::Error("invalid policy \"" + std::string(spec) + "\": want error:CODE with CODE in 200-599");
        }
        p.httpStatus = static_cast<unsigned>(code);
        if (colon != std::string_view::npos) p.text = rest.substr(colon + 1);
    } else {
        return base::Error("unknown policy \"" + std::string(spec) + "\"");
    }
    return p;
}

base::Result<Fault> parseFault(std::string_view name) {
    static constexpr std::pair<std::string_view, Fault> kFaults[] = {
        {"none", Fault::None},
        {"reset", Fault::Reset},
        {"stall-headers", Fault::StallHeaders},
        {"stall", Fault::Stall},
        {"endless-body", Fault::EndlessBody},
        {"html-500", Fault::Html500},
        {"empty-body", Fault::EmptyBody},
        {"trailing-text", Fault::TrailingText},
        {"garbage-payload", Fault::GarbagePayload},
        {"wrong-key", Fault::WrongKey},
        {"missing-payload", Fault::MissingPayload},
        {"not-json-payload", Fault::NotJsonPayload},
        {"empty-request-id", Fault::EmptyRequestID},
    };
    for (const auto& [n, f] : kFaults) {
        if (n == name) return f;
    }
    return base::Error("unknown fault \"" + std::string(name) + "\"");
}

base::Result<FaultScope> parseFaultScope(std::string_view name) {
    if (name == "any") return FaultScope::Any;
    if (name == "create") return FaultScope::Create;
    if (name == "poll") return FaultScope::Poll;
    return base::Error("unknown fault scope \"" + std::string(name) + "\": want any, create or poll");
}

// EndlessBody defaults to polls only, so filing still gets a normal answer and the client goes on
// to poll.
FaultScope defaultScope(Fault fault) {
    return fault == Fault::EndlessBody ? FaultScope::Poll : FaultScope::Any;
}

// "/relay/" becomes "/relay", "relay" becomes "/relay", and "/" or "///" become "". route treats
// "" as no prefix, since every path starts with it.
std::string normalizePrefix(std::string_view prefix) {
    while (!prefix.empty() && prefix.back() == '/') prefix.remove_suffix(1);
    if (prefix.empty()) return {};
    std::string out(prefix);
    if (out.front() != '/') out.insert(out.begin(), '/');
    return out;
}

Relay::Relay(RelayOptions options, Vault vault) : m_opts(std::move(options)), m_vault(std::move(vault)) {}

// Checks the prefix, then "/api/auth-requests", then either nothing (Create) or "/ID/result" with
// a non-empty ID that has no slashes (Poll); the query is ignored. With prefix "/relay",
// "/relay/api/auth-requests/req-1-ab/result?x=1" is a Poll, while ".../auth-requests/a/b/result"
// and ".../auth-requests//result" are Other.
Route Relay::route(std::string_view target) const {
    std::string_view path = target.substr(0, target.find('?'));
    if (!path.starts_with(m_opts.prefix)) return Route::Other;
    path.remove_prefix(m_opts.prefix.size());
    if (!path.starts_with(kCreatePath)) return Route::Other;
    path.remove_prefix(kCreatePath.size());
    if (path.empty()) return Route::Create;
    if (!path.starts_with('/') || !path.ends_with(kResultSuffix)) return Route::Other;
    // For "/result" alone the length wraps and substr takes the rest, but the size test on the
    // next line runs before the slash test and returns Other.
    const std::string_view id = path.substr(1, path.size() - 1 - kResultSuffix.size());
    if (path.size() <= 1 + kResultSuffix.size() || id.find('/') != std::string_view::npos) return Route::Other;
    return Route::Poll;
}

HttpReply Relay::handle(std::string_view method, std::string_view target, std::string_view body, LogInfo& log) {
    // A redirect target answers every request before any routing, method check or filing. The
    // Location header keeps the full target, including its query.
    if (m_opts.redirectTo) {
        HttpReply moved{307, {}};
        moved.location = *m_opts.redirectTo + std::string(target);
        return moved;
    }
    switch (route(target)) {
        case Route::Create:
            if (method != "POST") return errorReply(405, "method not allowed");
            return create(body, log);
        case Route::Poll: {
            if (method != "GET") return errorReply(405, "method not allowed");
            std::string_view path = target.substr(0, target.find('?'));
            // route has already confirmed the shape, so stripping the prefix, the create path and
            // the '/' from the front and "/result" from the back leaves just the ID.
            path.remove_prefix(m_opts.prefix.size() + kCreatePath.size() + 1);
            path.remove_suffix(kResultSuffix.size());
            return poll(std::string(path), log);
        }
        case Route::Other:
            break;
    }
    return errorReply(404, "not found");
}

HttpReply Relay::create(std::string_view body, LogInfo& log) {
    auto parsed = decode<AuthRequestBody>(body);
    if (!parsed) return errorReply(400, "invalid request body: " + parsed.error().text());
    AuthRequestBody& req = *parsed;
    const AuthRequestMeta& meta = req.RequestMeta;
    // The log fields are taken before any validation, so even rejected filings log their type,
    // reason and agent name.
    log = {req.RequestType, meta.Reason.value_or(""), meta.AgentName.value_or("")};

    // Checks run in this order: vault ID, then a key that base64-decodes to exactly 32 bytes, then
    // the request type. The first failure decides the reply.
    if (m_opts.vaultID && req.VaultID != *m_opts.vaultID) return errorReply(404, "vault not found");
    auto key = base::base64DecodeStd(req.CliPublicKey);
    if (!key || key->size() != 32) return errorReply(400, "invalid cli_public_key");
    if (!knownRequestType(req.RequestType)) return errorReply(400, "unsupported request_type");

    Filed f;
    f.requestType = req.RequestType;
    f.meta = std::move(req.RequestMeta);
    std::memcpy(f.clientKey.data(), key->data(), 32);
    // Expiry is fixed at filing time from the ttl option, which is 300 seconds unless changed.
    f.expiresAt = std::chrono::system_clock::now() + m_opts.ttl;
    f.log = log;

    CreateAuthRequestResponse resp;
    resp.ExpiresAt = rfc3339(f.expiresAt);
    {
        // The counter increment and the map insert share the lock, so concurrent filings get
        // distinct IDs.
        std::lock_guard lock(m_mu);
        resp.RequestID = newRequestID();
        m_filed.emplace(resp.RequestID, std::move(f));
    }
    // Only the reply loses the ID; the request stays filed under its real ID and can still be
    // polled by it.
    if (m_opts.fault == Fault::EmptyRequestID) resp.RequestID.clear();
    return jsonReply(201, encode(resp));
}

std::string Relay::newRequestID() {
    unsigned char rnd[8];
    if (!base::fillRandom(rnd, sizeof rnd)) std::memset(rnd, 0, sizeof rnd);
    // IDs look like req-<counter>-<16 hex digits>; the counter, incremented under the caller's
    // lock, keeps them distinct.
    return "req-" + std::to_string(++m_counter) + "-" + base::hexEncode(rnd, sizeof rnd);
}

std::string Relay::decide(Filed& f) {
    // The poll is counted before the expiry check, so polls after expiry still count. With
    // approve-after:2, the first and second polls answer pending and the third and later answer
    // approved, unless the ttl has passed, which wins for every kind.
    ++f.polls;
    if (std::chrono::system_clock::now() >= f.expiresAt) return "expired";
    switch (m_opts.policy.kind) {
        case Policy::Kind::Approve:
            return "approved";
        case Policy::Kind::Deny:
            return "denied";
        case Policy::Kind::Expire:
            return "expired";
        case Policy::Kind::Pending:
            return "pending";
        case Policy::Kind::ApproveAfter:
            return f.polls > m_opts.policy.pendingPolls ? "approved" : "pending";
        case Policy::Kind::Status:
            return m_opts.policy.text;
        // poll answers Error policies before decide is reached, so this empty status never reaches
        // a client.
        case Policy::Kind::Error:
            break;
    }
    return {};
}

HttpReply Relay::poll(const std::string& id, LogInfo& log) {
    Filed snapshot;
    std::string status;
    {
        std::lock_guard lock(m_mu);
        auto it = m_filed.find(id);
        if (it == m_filed.end()) return errorReply(404, "not found");
        log = it->second.log;
        // An Error policy answers every known ID with its fixed status and text, yet still counts
        // the poll. Unknown IDs still get 404.
        if (m_opts.policy.kind == Policy::Kind::Error) {
            ++it->second.polls;
            return errorReply(m_opts.policy.httpStatus, m_opts.policy.text);
        }
        status = decide(it->second);
        // A copy of the entry is taken under the lock, so the vault lookup and sealing in approved
        // run without holding m_mu.
        snapshot = it->second;
    }
    if (status == "approved") return approved(id, snapshot);
    return jsonReply(200, encode(AuthResultResponse{status, {}}));
}

std::string Relay::resultJSON(const std::string& id, const Filed& f) const {
    const AuthRequestMeta& m = f.meta;
    const std::string reason = m.Reason.value_or("");
    // The result record is rebuilt from the filed metadata, with the request ID as its RequestID.
    // Any type other than list or get is answered as a blob request, and create's type check
    // leaves only GetSecretBlobs for that case.
    if (f.requestType == ListSecretsRequest::kType) {
        ListSecretsRequest req;
        req.RequestID = id;
        req.Reason = reason;
        if (m.Filter) {
            req.Filter = ListSecretsFilter{m.Filter->Provider.value_or(""), m.Filter->Tags,
                                           m.Filter->Search.value_or("")};
        }
        if (m.Pagination) req.Pagination = Pagination{m.Pagination->Offset, m.Pagination->Limit};
        return encode(m_vault.list(req));
    }
    if (f.requestType == GetSecretRequest::kType) {
        GetSecretRequest req;
        req.RequestID = id;
        req.Reason = reason;
        req.Query = SecretQuery{m.SecretName.value_or(""), m.SecretID.value_or("")};
        return encode(m_vault.get(req));
    }
    GetSecretBlobsRequest req;
    req.RequestID = id;
    req.Reason = reason;
    req.SecretID = m.SecretID.value_or("");
    req.FieldKeys = m.FieldKeys.value_or(std::nullopt);
    return encode(m_vault.getBlobs(req));
}

HttpReply Relay::approved(const std::string& id, const Filed& f) const {
    AuthResultResponse resp{"approved", {}};
    // Garbage and missing payloads skip building and sealing the result entirely.
    switch (m_opts.fault) {
        case Fault::GarbagePayload:
            resp.EncryptedPayload = "!!!notbase64";
            return jsonReply(200, encode(resp));
        case Fault::MissingPayload:
            return jsonReply(200, encode(resp));
        default:
            break;
    }
    std::string plaintext = m_opts.fault == Fault::NotJsonPayload ? "this is not json" : resultJSON(id, f);
    std::array<std::uint8_t, 32> recipient = f.clientKey;
    // WrongKey seals to 32 fresh random bytes in place of the client's key.
    if (m_opts.fault == Fault::WrongKey) {
        if (auto s = base::fillRandom(recipient.data(), recipient.size()); !s) {
            return errorReply(500, "random: " + s.error().text());
        }
    }
    auto sealed = remote::SealPayload(plaintext, recipient);
    if (!sealed) return errorReply(500, "seal payload: " + sealed.error().text());
    resp.EncryptedPayload = std::move(*sealed);
    return jsonReply(200, encode(resp));
}

}  // namespace vestrane::mock
