// The records on the relay's wire: the filing of an auth request, the
// answers to filing and polling, the body of a failed request, and the
// envelope an approved result is sealed in.
//
// The client and the mock relay share these declarations rather than each
// keeping a copy. The mock relay is not meant as a second reading of the
// wire to check the client against: every member name the client writes or
// reads is held by tests that do not use these records (the exact filing
// bytes in the unit and end-to-end tests, relay answers written out by hand
// in the unit tests, an envelope sealed in Python end to end). Two copies
// would add nothing to that, and every change of the wire would have to be
// made twice.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "json/json.h"
#include "protocol/messages.h"

namespace vestrane::remote {

// ---- the filing -------------------------------------------------------------
//
// Written with its keys in ascending order at every level, as the backend
// has always received it: the members are declared in that order. A member
// without a value is left out.

struct AuthRequestFilter {
    std::optional<std::string> Provider;
    std::optional<std::string> Search;
    protocol::StringList Tags;
    static constexpr auto jsonFields() {
        using protocol::field;
        using protocol::Omit;
        return std::make_tuple(field("provider", &AuthRequestFilter::Provider, Omit::WhenEmpty),
                               field("search", &AuthRequestFilter::Search, Omit::WhenEmpty),
                               field("tags", &AuthRequestFilter::Tags, Omit::WhenEmpty));
    }
};

struct AuthRequestPagination {
    std::int64_t Limit = 0;
    std::int64_t Offset = 0;
    static constexpr auto jsonFields() {
        using protocol::field;
        using protocol::Omit;
        return std::make_tuple(field("limit", &AuthRequestPagination::Limit, Omit::WhenEmpty),
                               field("offset", &AuthRequestPagination::Offset, Omit::WhenEmpty));
    }
};

// What the relay, and through it the user who decides, learns about the
// operation and the agent asking. `FieldKeys` has three states: left out
// (not a blobs request), null (no list given) and a list.
struct AuthRequestMeta {
    std::optional<std::string> AgentDescription;
    std::optional<std::string> AgentID;
    std::optional<std::string> AgentName;
    std::optional<std::string> AgentSecret;
    std::optional<protocol::StringList> FieldKeys;
    std::optional<AuthRequestFilter> Filter;
    std::optional<AuthRequestPagination> Pagination;
    std::optional<std::string> Reason;
    std::optional<std::string> SecretID;
    std::optional<std::string> SecretName;
    static constexpr auto jsonFields() {
        using protocol::field;
        using protocol::Omit;
        using M = AuthRequestMeta;
        return std::make_tuple(field("agent_description", &M::AgentDescription, Omit::WhenEmpty),
                               field("agent_id", &M::AgentID, Omit::WhenEmpty),
                               field("agent_name", &M::AgentName, Omit::WhenEmpty),
                               field("agent_secret", &M::AgentSecret, Omit::WhenEmpty),
                               field("field_keys", &M::FieldKeys, Omit::WhenEmpty),
                               field("filter", &M::Filter, Omit::WhenEmpty),
                               field("pagination", &M::Pagination, Omit::WhenEmpty),
                               field("reason", &M::Reason, Omit::WhenEmpty),
                               field("secret_id", &M::SecretID, Omit::WhenEmpty),
                               field("secret_name", &M::SecretName, Omit::WhenEmpty));
    }
};

struct AuthRequestBody {
    std::string CliPublicKey;  // padded standard base64 of the one-time X25519 key
    AuthRequestMeta RequestMeta;
    std::string RequestType;  // the `kType` of the request record
    std::string VaultID;
    static constexpr auto jsonFields() {
        using protocol::field;
        return std::make_tuple(field("cli_public_key", &AuthRequestBody::CliPublicKey),
                               field("request_meta", &AuthRequestBody::RequestMeta),
                               field("request_type", &AuthRequestBody::RequestType),
                               field("vault_id", &AuthRequestBody::VaultID));
    }
};

// ---- the answers ------------------------------------------------------------

struct CreateAuthRequestResponse {
    std::string RequestID;
    std::string ExpiresAt;  // RFC 3339; shown while the request waits, enforced by the relay
    static constexpr auto jsonFields() {
        using protocol::field;
        return std::make_tuple(field("request_id", &CreateAuthRequestResponse::RequestID),
                               field("expires_at", &CreateAuthRequestResponse::ExpiresAt));
    }
};

// "pending", "approved", "denied" or "expired"; only an approved result
// carries a payload.
struct AuthResultResponse {
    std::string Status;
    std::string EncryptedPayload;
    static constexpr auto jsonFields() {
        using protocol::field;
        using protocol::Omit;
        return std::make_tuple(field("status", &AuthResultResponse::Status),
                               field("encrypted_payload", &AuthResultResponse::EncryptedPayload, Omit::WhenEmpty));
    }
};

// The body of a failed request; the only member anyone looks at.
struct ErrorBody {
    std::string Error;
    static constexpr auto jsonFields() { return std::make_tuple(protocol::field("error", &ErrorBody::Error)); }
};

// The JSON record inside the outer base64 layer of an encrypted payload;
// byte members are padded standard base64.
struct Envelope {
    std::int64_t Version = 0;
    std::string ClientPublicKey;  // the sealer's ephemeral public key
    std::string IV;
    std::string Ciphertext;  // without the tag
    std::string Tag;
    static constexpr auto jsonFields() {
        using protocol::field;
        return std::make_tuple(field("version", &Envelope::Version),
                               field("client_public_key", &Envelope::ClientPublicKey), field("iv", &Envelope::IV),
                               field("ciphertext", &Envelope::Ciphertext), field("tag", &Envelope::Tag));
    }
};

}  // namespace vestrane::remote
