/*
 * Answers the mock peers' protocol requests from an in-memory VaultFixture, which is built from
 * JSON text, a file or a small built-in set. Each public operation first takes the one mutex.
 * While the fixture is marked locked, it then answers with a vault_locked error. Otherwise it
 * reads or appends to the secret list and returns a result stamped with the request ID and status
 * "ok". The anonymous helpers do the filtering, hide sensitive field values behind blob IDs and
 * build ok results. getBlobs is the only operation that hands sensitive values out.
 */
#include "common/vault.h"

#include <cerrno>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <fstream>
#include <sstream>

#include "base/quote.h"

namespace vestrane::mock {

namespace {

using namespace vestrane::protocol;

// Lowercases byte by byte through std::tolower in the current C locale. The cast to unsigned char
// keeps bytes above 0x7f from reaching tolower as negative values.
std::string lowerAscii(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// A secret without tags counts as having none, so it passes only an empty wanted list. all_of is
// true for an empty `want`, and each wanted tag is searched on its own.
bool hasAllTags(const FixtureSecret& s, const std::vector<std::string>& want) {
    const std::vector<std::string> none;
    const auto& have = s.Tags ? *s.Tags : none;
    return std::all_of(want.begin(), want.end(), [&](const std::string& t) {
        return std::find(have.begin(), have.end(), t) != have.end();
    });
}

// Each filter part narrows the list only when it is set: an empty provider or search and an absent
// tag list match everything. The caller lowers the search text once; here only the name is
// lowered, so "git" finds "GitHub Token".
bool matches(const FixtureSecret& s, const ListSecretsFilter& f, const std::string& searchLower) {
    if (!f.Provider.empty() && s.Provider != f.Provider) return false;
    if (f.Tags && !hasAllTags(s, *f.Tags)) return false;
    if (!searchLower.empty() && lowerAscii(s.Name).find(searchLower) == std::string::npos) return false;
    return true;
}

// Fields as the app shows them: sensitive values stay behind their blob ID.
FieldList publicFields(const FixtureSecret& s) {
    if (!s.Fields) return std::nullopt;
    std::vector<SecretField> out;
    out.reserve(s.Fields->size());
    for (const auto& f : *s.Fields) {
        SecretField sf{f.Key, f.Label, f.Type, {}, {}, f.Preview};
        // A sensitive field never carries its plain Value, even one the fixture sets; the client
        // has to fetch it through getBlobs by key.
        if (f.SensitiveValue) {
            sf.BlobID = blobID(s.ID, f.Key);
        } else {
            sf.Value = f.Value;
        }
        out.push_back(std::move(sf));
    }
    return out;
}

std::string notFound(std::string_view what) { return "secret " + base::quote(what) + " not found"; }

template <class R>
R okResult(const std::string& requestId) {
    R r;
    r.Type = R::kType;
    r.RequestID = requestId;
    r.Status = kStatusOK;
    return r;
}

// Empty while the vault is open. Every operation calls this before any lookup, so a locked vault
// answers vault_locked even for an unknown ID.
template <class R>
std::optional<R> refuseIfLocked(const VaultFixture& v, const std::string& requestId) {
    if (!v.VaultLocked) return std::nullopt;
    return errorResult<R>(requestId, kCodeVaultLocked, "vault is locked");
}

}  // namespace

// Example: secret "sec-1" with key "access_token" gives "blob-sec-1-access_token".
std::string blobID(std::string_view secretId, std::string_view key) {
    std::string id = "blob-";
    id.append(secretId).append("-").append(key);
    return id;
}

// The mutex sits behind a unique_ptr because std::mutex cannot move. This keeps Vault movable,
// which Result<Vault> and the builders that return by value need.
Vault::Vault(VaultFixture fixture) : m_data(std::move(fixture)) {}

base::Result<Vault> Vault::parse(std::string_view json) {
    return Vault(TRY(decode<VaultFixture>(json)));
}

base::Result<Vault> Vault::loadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // errno is read straight after the failed open, before another call can overwrite it.
    if (!in) return base::Error::fromErrno("read vault " + path, errno);
    std::ostringstream text;
    text << in.rdbuf();
    return TRY_WRAP("parse vault " + path, parse(text.str()));
}

Vault Vault::builtin() {
    VaultFixture f;
    f.ServerVersion = "1.4.2";
    f.Secrets.push_back({"sec-1",
                         "GitHub Token",
                         "github",
                         std::vector<std::string>{"dev", "ci"},
                         1700000000,
                         1700003600,
                         std::vector<FixtureField>{
                             {"username", "Username", "text", "octo-bot", std::nullopt, ""},
                             {"access_token", "Access Token", "password", "", "ghp_mockTokenValue123", "ghp_****"},
                         }});
    f.Secrets.push_back({"sec-2",
                         "Production DB",
                         "postgres",
                         std::vector<std::string>{"prod"},
                         1700000100,
                         1700000100,
                         std::vector<FixtureField>{
                             {"username", "Username", "text", "app_user", std::nullopt, ""},
                             {"password", "Password", "password", "", "s3cr3t-db-pass", ""},
                         }});
    return Vault(std::move(f));
}

void Vault::setServerVersion(std::string version) {
    std::lock_guard lock(*m_mu);
    m_data.ServerVersion = std::move(version);
}

void Vault::setLocked(bool locked) {
    std::lock_guard lock(*m_mu);
    m_data.VaultLocked = locked;
}

HandshakeAckMessage Vault::handshakeAck() const {
    std::lock_guard lock(*m_mu);
    return {std::string(HandshakeAckMessage::kType), m_data.ServerVersion, m_data.VaultLocked};
}

ListSecretsResultMessage Vault::list(const ListSecretsRequest& req) const {
    std::lock_guard lock(*m_mu);
    if (auto r = refuseIfLocked<ListSecretsResultMessage>(m_data, req.RequestID)) return std::move(*r);
    const ListSecretsFilter filter = req.Filter.value_or(ListSecretsFilter{});
    const std::string searchLower = lowerAscii(filter.Search);
    // These pointers into m_data.Secrets stay valid because the lock is held and the vector is not
    // changed before return.
    std::vector<const FixtureSecret*> hits;
    for (const auto& s : m_data.Secrets) {
        if (matches(s, filter, searchLower)) hits.push_back(&s);
    }
    const Pagination page = req.Pagination.value_or(Pagination{});
    const auto total = static_cast<std::int64_t>(hits.size());
    // Offset is clamped into [0, total], and the inner min keeps first + Limit from overflowing on
    // a huge limit. Example: 5 matches, offset 3, limit 10 give first 3 and last min(5, 3 + 5) =
    // 5, so items 3 and 4. Offset 7 gives first 5 and an empty page, while Total stays 5.
    const std::int64_t first = std::clamp<std::int64_t>(page.Offset, 0, total);
    const std::int64_t last = page.Limit > 0 ? std::min(total, first + std::min(page.Limit, total)) : total;

    auto r = okResult<ListSecretsResultMessage>(req.RequestID);
    r.Total = total;
    std::vector<SecretSummary> out;
    for (std::int64_t i = first; i < last; ++i) {
        const FixtureSecret& s = *hits[static_cast<std::size_t>(i)];
        out.push_back({s.ID, s.Name, s.Provider, s.Tags, publicFields(s), s.CreatedAt, s.UpdatedAt});
    }
    r.Secrets = std::move(out);
    return r;
}

GetSecretResultMessage Vault::get(const GetSecretRequest& req) const {
    std::lock_guard lock(*m_mu);
    if (auto r = refuseIfLocked<GetSecretResultMessage>(m_data, req.RequestID)) return std::move(*r);
    // A non-empty ID decides the lookup. With both ID and name empty nothing matches and the
    // answer is not_found. On duplicate names the first secret in fixture order wins.
    const bool byId = !req.Query.ID.empty();
    const std::string& wanted = byId ? req.Query.ID : req.Query.Name;
    const auto it = std::find_if(m_data.Secrets.begin(), m_data.Secrets.end(), [&](const FixtureSecret& s) {
        return !wanted.empty() && (byId ? s.ID : s.Name) == wanted;
    });
    if (it == m_data.Secrets.end()) {
        return errorResult<GetSecretResultMessage>(req.RequestID, kCodeNotFound, notFound(wanted));
    }
    auto r = okResult<GetSecretResultMessage>(req.RequestID);
    r.Secret = SecretDetail{it->ID, it->Name, it->Provider, it->Tags, publicFields(*it), it->CreatedAt, it->UpdatedAt};
    return r;
}

GetSecretBlobsResultMessage Vault::getBlobs(const GetSecretBlobsRequest& req) const {
    std::lock_guard lock(*m_mu);
    if (auto r = refuseIfLocked<GetSecretBlobsResultMessage>(m_data, req.RequestID)) return std::move(*r);
    const auto it = std::find_if(m_data.Secrets.begin(), m_data.Secrets.end(),
                                 [&](const FixtureSecret& s) { return s.ID == req.SecretID; });
    if (it == m_data.Secrets.end()) {
        return errorResult<GetSecretBlobsResultMessage>(req.RequestID, kCodeNotFound, notFound(req.SecretID));
    }
    auto r = okResult<GetSecretBlobsResultMessage>(req.RequestID);
    std::map<std::string, std::string> values;
    // With no requested keys or a secret without fields, the result is still ok, with an empty
    // map.
    if (req.FieldKeys && it->Fields) {
        for (const auto& key : *req.FieldKeys) {
            for (const auto& f : *it->Fields) {
                // Unknown and non-sensitive keys are skipped. If two fields share a key, the later
                // sensitive one overwrites the earlier.
                if (f.Key == key && f.SensitiveValue) values[key] = *f.SensitiveValue;
            }
        }
    }
    r.Values = std::move(values);
    return r;
}

AddSecretResultMessage Vault::add(const AddSecretRequest& req) {
    std::lock_guard lock(*m_mu);
    if (auto r = refuseIfLocked<AddSecretResultMessage>(m_data, req.RequestID)) return std::move(*r);
    auto taken = [&](const std::string& id) {
        return std::any_of(m_data.Secrets.begin(), m_data.Secrets.end(),
                           [&](const FixtureSecret& s) { return s.ID == id; });
    };
    // IDs start at count + 1 and climb past taken ones. Example: with sec-1 and sec-3 present, the
    // count gives sec-3, which is taken, so sec-4 is chosen.
    std::size_t n = m_data.Secrets.size() + 1;
    std::string id = "sec-" + std::to_string(n);
    while (taken(id)) id = "sec-" + std::to_string(++n);

    FixtureSecret s;
    s.ID = id;
    s.Name = req.Hint && !req.Hint->Name.empty() ? req.Hint->Name : "New Secret";
    s.Provider = req.Hint ? req.Hint->App : "";
    // Tags and fields are set present but empty, unlike fixture secrets that omit them, so list
    // and get pass on an empty list for new secrets rather than an absent one.
    s.Tags = std::vector<std::string>{};
    s.CreatedAt = s.UpdatedAt = static_cast<std::int64_t>(std::time(nullptr));
    s.Fields = std::vector<FixtureField>{};
    m_data.Secrets.push_back(std::move(s));

    auto r = okResult<AddSecretResultMessage>(req.RequestID);
    r.SecretID = std::move(id);
    return r;
}

}  // namespace vestrane::mock
