// An in-memory vault for the mock peers, loaded from a JSON fixture.
//
// Every operation takes a request record and returns the result record that
// the desktop app would send, so the socket mock and the relay mock answer
// the same way whatever carries the request.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "protocol/messages.h"

namespace vestrane::mock {

// Status of a successful result; the client only looks for "error".
inline constexpr const char* kStatusOK = "ok";
// Error code of every data request while the vault is locked.
inline constexpr const char* kCodeVaultLocked = "vault_locked";

// One field as the fixture holds it. A field with `SensitiveValue` is served
// with a blob ID and without its value.
struct FixtureField {
    std::string Key;
    std::string Label;
    std::string Type;
    std::string Value;
    std::optional<std::string> SensitiveValue;
    std::string Preview;
    static constexpr auto jsonFields() {
        using json::field;
        return std::make_tuple(field("key", &FixtureField::Key), field("label", &FixtureField::Label),
                               field("type", &FixtureField::Type), field("value", &FixtureField::Value),
                               field("sensitive_value", &FixtureField::SensitiveValue),
                               field("preview", &FixtureField::Preview));
    }
};

struct FixtureSecret {
    std::string ID;
    std::string Name;
    std::string Provider;
    protocol::StringList Tags;
    std::int64_t CreatedAt = 0;
    std::int64_t UpdatedAt = 0;
    std::optional<std::vector<FixtureField>> Fields;
    static constexpr auto jsonFields() {
        using json::field;
        return std::make_tuple(field("id", &FixtureSecret::ID), field("name", &FixtureSecret::Name),
                               field("provider", &FixtureSecret::Provider), field("tags", &FixtureSecret::Tags),
                               field("created_at", &FixtureSecret::CreatedAt),
                               field("updated_at", &FixtureSecret::UpdatedAt),
                               field("fields", &FixtureSecret::Fields));
    }
};

struct VaultFixture {
    std::string ServerVersion;
    bool VaultLocked = false;
    std::vector<FixtureSecret> Secrets;
    static constexpr auto jsonFields() {
        using json::field;
        return std::make_tuple(field("server_version", &VaultFixture::ServerVersion),
                               field("vault_locked", &VaultFixture::VaultLocked),
                               field("secrets", &VaultFixture::Secrets));
    }
};

// The blob ID under which the sensitive field `key` of secret `secretId` is served.
std::string blobID(std::string_view secretId, std::string_view key);

// A result record of type `R` with status "error" and the error record
// {`code`, `message`}.
template <class R>
R errorResult(std::string requestId, std::string code, std::string message) {
    R r;
    r.Type = R::kType;
    r.RequestID = std::move(requestId);
    r.Status = protocol::kStatusError;
    r.Error = protocol::ProtocolError{std::move(code), std::move(message)};
    return r;
}

// The vault. Safe to share between threads: every operation takes a lock.
class Vault {
public:
    // The fixture in the file at `path`; errors read "read vault <path>: ..."
    // or "parse vault <path>: ...".
    static base::Result<Vault> loadFile(const std::string& path);
    // The fixture in `json`.
    static base::Result<Vault> parse(std::string_view json);
    // A small vault for runs without a fixture file.
    static Vault builtin();

    explicit Vault(VaultFixture fixture);

    void setServerVersion(std::string version);
    void setLocked(bool locked);

    // The answer to the handshake.
    protocol::HandshakeAckMessage handshakeAck() const;

    // Secrets matching the filter (provider exact, every tag present, search
    // text a case-insensitive part of the name), then paged; `total` counts
    // the matches before paging. A negative offset counts as 0, a limit of 0
    // or less as no limit.
    protocol::ListSecretsResultMessage list(const protocol::ListSecretsRequest& req) const;
    // One secret by ID or, when the query has no ID, by name; a query with
    // both is looked up by ID alone and the name is ignored.
    protocol::GetSecretResultMessage get(const protocol::GetSecretRequest& req) const;
    // The values of the requested keys that exist and are sensitive; other
    // keys are left out of the map.
    protocol::GetSecretBlobsResultMessage getBlobs(const protocol::GetSecretBlobsRequest& req) const;
    // Creates a secret "sec-<n>" named after the hint (or "New Secret") with
    // the hint's app as provider, as if the user had filled in the dialog.
    protocol::AddSecretResultMessage add(const protocol::AddSecretRequest& req);

private:
    std::unique_ptr<std::mutex> m_mu = std::make_unique<std::mutex>();
    VaultFixture m_data;
};

}  // namespace vestrane::mock
