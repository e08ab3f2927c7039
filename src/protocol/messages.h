// The records that travel between the client and the desktop app, in wire
// order. A list whose absence must survive a round trip is an optional vector.
//
// Each message record names its `type` once, as kType. A request also names
// the interim type the app may send any number of times before the result
// (kPendingType) and the record of that result (Result).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"

namespace vestrane::protocol {

// The records are declared with the JSON codec's member tables and read and
// written by it; the names for that are the protocol's own too, for the code
// that works with records of the wire.
using json::decode;
using json::decodeFrom;
using json::encode;
using json::field;
using json::Omit;
using json::parseFirstJson;

using StringList = std::optional<std::vector<std::string>>;

// Error codes the client tells apart; any other code is passed through.
using SocketErrorCode = std::string;
// These are C strings, so comparing one with a SocketErrorCode uses std::string's operator== and
// compares the text, not the pointers. A code such as "rate_limited" matches none of them and
// stays as it is in Code.
inline constexpr const char* kCodeNotFound = "not_found";
inline constexpr const char* kCodeUserDenied = "user_denied";
inline constexpr const char* kCodeTimeout = "timeout";

// resultError() treats a result as failed only when Status equals this exact text. A status of
// "Error" or "failed" does not count.
inline constexpr const char* kStatusError = "error";
// HandshakeMessage::Version starts from this. It is text, not a number, so the version member goes
// on the wire as a JSON string.
inline constexpr const char* kProtocolVersion = "1";

// Neither member carries an Omit rule, so both are written even when empty. An error with no
// message still writes "message": "".
struct ProtocolError {
    SocketErrorCode Code;
    std::string Message;
    static constexpr auto jsonFields() {
        return std::make_tuple(field("code", &ProtocolError::Code), field("message", &ProtocolError::Message));
    }
};

// id and secret carry no Omit rule and are written even when empty. name and description are
// dropped when empty. The whole record is optional in HandshakeMessage and left out when absent.
struct AgentCredential {
    std::string ID;
    std::string Secret;
    std::string Name;
    std::string Description;
    static constexpr auto jsonFields() {
        return std::make_tuple(field("id", &AgentCredential::ID), field("secret", &AgentCredential::Secret),
                               field("name", &AgentCredential::Name, Omit::WhenEmpty),
                               field("description", &AgentCredential::Description, Omit::WhenEmpty));
    }
};

// args has no Omit rule. Being a StringList, an absent list and an empty one stay apart on the
// wire. name is dropped when empty.
struct CallerInfo {
    std::int64_t PID = 0;
    std::string Executable;
    StringList Args;
    std::string Name;
    static constexpr auto jsonFields() {
        return std::make_tuple(field("pid", &CallerInfo::PID), field("executable", &CallerInfo::Executable),
                               field("args", &CallerInfo::Args), field("name", &CallerInfo::Name, Omit::WhenEmpty));
    }
};

// Both members are dropped when empty, so a default query encodes as an object with no members.
// Nothing here requires that one of them be set.
struct SecretQuery {
    std::string Name;
    std::string ID;
    static constexpr auto jsonFields() {
        return std::make_tuple(field("name", &SecretQuery::Name, Omit::WhenEmpty),
                               field("id", &SecretQuery::ID, Omit::WhenEmpty));
    }
};

// Both members are dropped when empty, so a hint with neither set still encodes, as an empty
// object.
struct AddSecretHint {
    std::string App;
    std::string Name;
    static constexpr auto jsonFields() {
        return std::make_tuple(field("app", &AddSecretHint::App, Omit::WhenEmpty),
                               field("name", &AddSecretHint::Name, Omit::WhenEmpty));
    }
};

// Every member is omitted when empty, including tags, an optional list. A filter with nothing set
// writes an empty object, while an absent filter is left out of ListSecretsRequest entirely.
struct ListSecretsFilter {
    std::string Provider;
    StringList Tags;
    std::string Search;
    static constexpr auto jsonFields() {
        return std::make_tuple(field("provider", &ListSecretsFilter::Provider, Omit::WhenEmpty),
                               field("tags", &ListSecretsFilter::Tags, Omit::WhenEmpty),
                               field("search", &ListSecretsFilter::Search, Omit::WhenEmpty));
    }
};

// Omit::WhenEmpty on an integer drops it at zero. An offset of 0 and a limit of 0 therefore never
// reach the wire, and a zero limit looks the same as no limit.
struct Pagination {
    std::int64_t Offset = 0;
    std::int64_t Limit = 0;
    static constexpr auto jsonFields() {
        return std::make_tuple(field("offset", &Pagination::Offset, Omit::WhenEmpty),
                               field("limit", &Pagination::Limit, Omit::WhenEmpty));
    }
};

// SecretFieldView mirrors these members, names and Omit rules in the same order. The static_assert
// in list_view.h checks this through ListSecretsResultMessage, so a change here that is not made
// there stops the build.
struct SecretField {
    std::string Key;
    std::string Label;
    std::string Type;
    std::string Value;
    std::string BlobID;
    std::string Preview;
    static constexpr auto jsonFields() {
        return std::make_tuple(field("key", &SecretField::Key), field("label", &SecretField::Label),
                               field("type", &SecretField::Type), field("value", &SecretField::Value, Omit::WhenEmpty),
                               field("blob_id", &SecretField::BlobID, Omit::WhenEmpty),
                               field("preview", &SecretField::Preview, Omit::WhenEmpty));
    }
};

using FieldList = std::optional<std::vector<SecretField>>;

// This matches SecretDetail except that fields is dropped when empty. tags has no Omit rule. The
// members must stay in step with SecretSummaryView, or the static_assert in list_view.h fails.
struct SecretSummary {
    std::string ID;
    std::string Name;
    std::string Provider;
    StringList Tags;
    FieldList Fields;
    std::int64_t CreatedAt = 0;
    std::int64_t UpdatedAt = 0;
    static constexpr auto jsonFields() {
        return std::make_tuple(field("id", &SecretSummary::ID), field("name", &SecretSummary::Name),
                               field("provider", &SecretSummary::Provider), field("tags", &SecretSummary::Tags),
                               field("fields", &SecretSummary::Fields, Omit::WhenEmpty),
                               field("created_at", &SecretSummary::CreatedAt),
                               field("updated_at", &SecretSummary::UpdatedAt));
    }
};

// This has the same members as SecretSummary, but fields carries no Omit rule, so a detail writes
// its fields member even when it holds no fields.
struct SecretDetail {
    std::string ID;
    std::string Name;
    std::string Provider;
    StringList Tags;
    FieldList Fields;
    std::int64_t CreatedAt = 0;
    std::int64_t UpdatedAt = 0;
    static constexpr auto jsonFields() {
        return std::make_tuple(field("id", &SecretDetail::ID), field("name", &SecretDetail::Name),
                               field("provider", &SecretDetail::Provider), field("tags", &SecretDetail::Tags),
                               field("fields", &SecretDetail::Fields), field("created_at", &SecretDetail::CreatedAt),
                               field("updated_at", &SecretDetail::UpdatedAt));
    }
};

// ---- requests -------------------------------------------------------------

struct HandshakeAckMessage;
// These are declared ahead so that each request's `using Result` can name its response before that
// response's definition below.
struct ListSecretsResultMessage;
struct GetSecretResultMessage;
struct GetSecretBlobsResultMessage;
struct AddSecretResultMessage;

// Type starts as kType and Version as kProtocolVersion, so a default-built handshake already has
// both. It names a Result but no kPendingType.
struct HandshakeMessage {
    static constexpr std::string_view kType = "handshake";
    using Result = HandshakeAckMessage;
    std::string Type{kType};
    std::string Version = kProtocolVersion;
    std::string SessionID;
    CallerInfo Caller;
    std::optional<AgentCredential> Agent;
    static constexpr auto jsonFields() {
        return std::make_tuple(field("type", &HandshakeMessage::Type), field("version", &HandshakeMessage::Version),
                               field("session_id", &HandshakeMessage::SessionID),
                               field("caller", &HandshakeMessage::Caller),
                               field("agent", &HandshakeMessage::Agent, Omit::WhenEmpty));
    }
};

// Reason has no Omit rule and is written even when empty. Filter and Pagination are left out when
// absent.
struct ListSecretsRequest {
    static constexpr std::string_view kType = "list_secrets";
    static constexpr std::string_view kPendingType = "list_secrets_pending";
    using Result = ListSecretsResultMessage;
    std::string Type{kType};
    std::string RequestID;
    std::string Reason;
    std::optional<ListSecretsFilter> Filter;
    // The member is named like the type, so the type is spelled protocol::Pagination. An
    // unqualified name here would change meaning once the member is declared, which C++ forbids
    // inside a class.
    std::optional<protocol::Pagination> Pagination;
    static constexpr auto jsonFields() {
        return std::make_tuple(field("type", &ListSecretsRequest::Type),
                               field("request_id", &ListSecretsRequest::RequestID),
                               field("reason", &ListSecretsRequest::Reason),
                               field("filter", &ListSecretsRequest::Filter, Omit::WhenEmpty),
                               field("pagination", &ListSecretsRequest::Pagination, Omit::WhenEmpty));
    }
};

// query has no Omit rule, so it is always written. This holds even if both its members are empty
// and it encodes as an empty object.
struct GetSecretRequest {
    static constexpr std::string_view kType = "get_secret";
    static constexpr std::string_view kPendingType = "get_secret_pending";
    using Result = GetSecretResultMessage;
    std::string Type{kType};
    std::string RequestID;
    std::string Reason;
    SecretQuery Query;
    static constexpr auto jsonFields() {
        return std::make_tuple(field("type", &GetSecretRequest::Type),
                               field("request_id", &GetSecretRequest::RequestID),
                               field("reason", &GetSecretRequest::Reason), field("query", &GetSecretRequest::Query));
    }
};

// field_keys has no Omit rule. An absent list and an empty one are written differently, and
// nothing here says how the app reads each.
struct GetSecretBlobsRequest {
    static constexpr std::string_view kType = "get_secret_blobs";
    static constexpr std::string_view kPendingType = "get_secret_blobs_pending";
    using Result = GetSecretBlobsResultMessage;
    std::string Type{kType};
    std::string RequestID;
    std::string Reason;
    std::string SecretID;
    StringList FieldKeys;
    static constexpr auto jsonFields() {
        return std::make_tuple(field("type", &GetSecretBlobsRequest::Type),
                               field("request_id", &GetSecretBlobsRequest::RequestID),
                               field("reason", &GetSecretBlobsRequest::Reason),
                               field("secret_id", &GetSecretBlobsRequest::SecretID),
                               field("field_keys", &GetSecretBlobsRequest::FieldKeys));
    }
};

// This interim type does not end in "_pending" as the others do. Code that routes by kPendingType
// must compare against this constant, not build the name from kType.
struct AddSecretRequest {
    static constexpr std::string_view kType = "add_secret";
    static constexpr std::string_view kPendingType = "add_secret_ack";
    using Result = AddSecretResultMessage;
    std::string Type{kType};
    std::string RequestID;
    std::optional<AddSecretHint> Hint;
    static constexpr auto jsonFields() {
        return std::make_tuple(field("type", &AddSecretRequest::Type),
                               field("request_id", &AddSecretRequest::RequestID),
                               field("hint", &AddSecretRequest::Hint, Omit::WhenEmpty));
    }
};

// ---- responses ------------------------------------------------------------

struct HandshakeAckMessage {
    // Unlike the requests, the response records leave Type empty rather than starting it at kType.
    // A default-built response holds no type until it is decoded or set.
    static constexpr std::string_view kType = "handshake_ack";
    std::string Type;
    std::string ServerVersion;
    bool VaultLocked = false;
    static constexpr auto jsonFields() {
        return std::make_tuple(field("type", &HandshakeAckMessage::Type),
                               field("server_version", &HandshakeAckMessage::ServerVersion),
                               field("vault_locked", &HandshakeAckMessage::VaultLocked));
    }
};

// This is the record ListResultView's views must print as. Its kType is the only type read as a
// view. total is written whatever Secrets holds, and nothing here ties it to the list's size.
struct ListSecretsResultMessage {
    static constexpr std::string_view kType = "list_secrets_result";
    std::string Type;
    std::string RequestID;
    std::string Status;
    std::optional<std::vector<SecretSummary>> Secrets;
    std::int64_t Total = 0;
    std::optional<ProtocolError> Error;
    static constexpr auto jsonFields() {
        return std::make_tuple(field("type", &ListSecretsResultMessage::Type),
                               field("request_id", &ListSecretsResultMessage::RequestID),
                               field("status", &ListSecretsResultMessage::Status),
                               field("secrets", &ListSecretsResultMessage::Secrets, Omit::WhenEmpty),
                               field("total", &ListSecretsResultMessage::Total),
                               field("error", &ListSecretsResultMessage::Error, Omit::WhenEmpty));
    }
};

// secret and error are each left out when absent, so a result may carry either, both or neither.
// resultError() decides from Status which one counts.
struct GetSecretResultMessage {
    static constexpr std::string_view kType = "get_secret_result";
    std::string Type;
    std::string RequestID;
    std::string Status;
    std::optional<SecretDetail> Secret;
    std::optional<ProtocolError> Error;
    static constexpr auto jsonFields() {
        return std::make_tuple(field("type", &GetSecretResultMessage::Type),
                               field("request_id", &GetSecretResultMessage::RequestID),
                               field("status", &GetSecretResultMessage::Status),
                               field("secret", &GetSecretResultMessage::Secret, Omit::WhenEmpty),
                               field("error", &GetSecretResultMessage::Error, Omit::WhenEmpty));
    }
};

using ValueMap = std::optional<std::map<std::string, std::string>>;

// std::map keeps its keys unique and sorted by byte order. Values read from the wire therefore
// come back sorted, not in the order they arrived.
struct GetSecretBlobsResultMessage {
    static constexpr std::string_view kType = "get_secret_blobs_result";
    std::string Type;
    std::string RequestID;
    std::string Status;
    ValueMap Values;
    std::optional<ProtocolError> Error;
    static constexpr auto jsonFields() {
        return std::make_tuple(field("type", &GetSecretBlobsResultMessage::Type),
                               field("request_id", &GetSecretBlobsResultMessage::RequestID),
                               field("status", &GetSecretBlobsResultMessage::Status),
                               field("values", &GetSecretBlobsResultMessage::Values, Omit::WhenEmpty),
                               field("error", &GetSecretBlobsResultMessage::Error, Omit::WhenEmpty));
    }
};

// secret_id is dropped when empty, as on a failed add where only error is set.
struct AddSecretResultMessage {
    static constexpr std::string_view kType = "add_secret_result";
    std::string Type;
    std::string RequestID;
    std::string Status;
    std::string SecretID;
    std::optional<ProtocolError> Error;
    static constexpr auto jsonFields() {
        return std::make_tuple(field("type", &AddSecretResultMessage::Type),
                               field("request_id", &AddSecretResultMessage::RequestID),
                               field("status", &AddSecretResultMessage::Status),
                               field("secret_id", &AddSecretResultMessage::SecretID, Omit::WhenEmpty),
                               field("error", &AddSecretResultMessage::Error, Omit::WhenEmpty));
    }
};

// Only the `type` member of any frame; used to route interim frames.
struct TypeOnly {
    // The member table holds only type. Encoding one writes an object with that single member.
    std::string Type;
    static constexpr auto jsonFields() { return std::make_tuple(field("type", &TypeOnly::Type)); }
};

// The error record of a result whose status is "error", if it carries one.
template <class R>
const ProtocolError* resultError(const R& r) {
    // Both tests must pass. Status "error" with no error member gives null, and so does an Error
    // present under status "ok". A caller that sees null must still check Status on its own.
    if (r.Status == kStatusError && r.Error) return &*r.Error;
    return nullptr;
}

}  // namespace vestrane::protocol
