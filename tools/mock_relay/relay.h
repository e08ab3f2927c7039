// The relay's request handling, apart from the network: filing auth
// requests, answering polls by policy, and sealing approved results.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "common/vault.h"
#include "protocol/messages.h"
#include "remote/wire.h"

namespace vestrane::mock {

// How polls of a filed request are answered.
struct Policy {
    enum class Kind { Approve, Deny, Expire, Pending, ApproveAfter, Status, Error };
    Kind kind = Kind::Approve;
    std::int64_t pendingPolls = 0;  // ApproveAfter: polls answered "pending" first
    std::string text;               // Status: the literal status; Error: the error text
    unsigned httpStatus = 0;        // Error

    // "approve", "deny", "expire", "pending", "approve-after:N", "status:TEXT",
    // "error:CODE" or "error:CODE:TEXT".
    static base::Result<Policy> parse(std::string_view spec);
};

// Misbehaviours for robustness tests of the client.
enum class Fault {
    None,
    // Transport faults, carried out by the server.
    Reset,         // close the connection with a reset right after reading the request
    StallHeaders,  // send the status line and headers, never the body
    Stall,         // never answer
    EndlessBody,   // 200 with a chunked body that never ends
    Html500,       // 500 with an HTML body
    EmptyBody,     // 200 with an empty body
    TrailingText,  // the normal answer, followed by text after the JSON value
    // Content faults, carried out by the relay.
    GarbagePayload,   // approved, with a payload that is not base64
    WrongKey,         // approved, sealed to another public key
    MissingPayload,   // approved, without a payload
    NotJsonPayload,   // approved, the sealed plaintext is not JSON
    EmptyRequestID,   // filing answered 201 with an empty request_id
};

base::Result<Fault> parseFault(std::string_view name);

// Which requests a fault applies to.
enum class FaultScope { Any, Create, Poll };

base::Result<FaultScope> parseFaultScope(std::string_view name);

// The default scope of a fault when none is given.
FaultScope defaultScope(Fault fault);

enum class Route { Create, Poll, Other };

struct RelayOptions {
    std::string prefix;                 // normalised: "" or "/a/b"
    std::optional<std::string> vaultID;  // accept only this vault ID
    Policy policy;
    Fault fault = Fault::None;
    std::chrono::seconds ttl{300};
    // Answer every request with a 307 to the same path under this base URL.
    std::optional<std::string> redirectTo;
};

// An answer to one HTTP request.
struct HttpReply {
    unsigned status = 200;
    std::string body;
    std::string contentType = "application/json";
    std::string location = {};  // a Location header, when not empty
};

// What a log line says about the request beyond its method and path.
struct LogInfo {
    std::string requestType;
    std::string reason;
    std::string agentName;
};

// "" for "/" or "", otherwise the path with one leading "/" and no trailing "/".
std::string normalizePrefix(std::string_view prefix);

class Relay {
public:
    Relay(RelayOptions options, Vault vault);

    // Which API call `target` (path and optional query) addresses.
    Route route(std::string_view target) const;

    // Answers one request; `log` receives what the log line should show.
    HttpReply handle(std::string_view method, std::string_view target, std::string_view body, LogInfo& log);

private:
    struct Filed {
        std::string requestType;
        remote::AuthRequestMeta meta;
        std::array<std::uint8_t, 32> clientKey{};
        std::int64_t polls = 0;
        std::chrono::system_clock::time_point expiresAt;
        LogInfo log;
    };

    HttpReply create(std::string_view body, LogInfo& log);
    HttpReply poll(const std::string& id, LogInfo& log);
    // The status a poll of `f` answers, counting this poll.
    std::string decide(Filed& f);
    // The compact JSON of the result record for an approved request.
    std::string resultJSON(const std::string& id, const Filed& f) const;
    HttpReply approved(const std::string& id, const Filed& f) const;
    std::string newRequestID();

    RelayOptions m_opts;
    Vault m_vault;
    std::mutex m_mu;
    std::map<std::string, Filed> m_filed;
    std::uint64_t m_counter = 0;
};

}  // namespace vestrane::mock
