// The mock app's side of one connection, apart from the listening socket:
// the handshake, the answers from the vault, and the chosen misbehaviour.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/io.h"
#include "common/vault.h"

namespace vestrane::mock {

inline constexpr std::string_view kProgram = "vestrane-mock-app";

// How data requests are answered.
enum class Mode { Approve, Deny, Timeout };

base::Result<Mode> parseMode(std::string_view name);

enum class Fault {
    None,
    HandshakeWrongType,
    NoHandshakeReply,
    CloseOnHandshake,
    CloseMidFrame,
    OversizedFrame,
    StallMidFrame,
    NonJson,
    UnknownType,
    WrongResult,
    EmptyObject,
    KillWhileDeciding,
};

base::Result<Fault> parseFault(std::string_view name);

// Where a reply fault strikes: the handshake's answer or the first request's.
enum class FaultAt { Handshake, Request };

base::Result<FaultAt> parseFaultAt(std::string_view name);

struct AppOptions {
    Mode mode = Mode::Approve;
    std::int64_t pending = 0;  // interim frames before each result
    std::int64_t delayMs = 0;  // wait before each result
    Fault fault = Fault::None;
    FaultAt faultAt = FaultAt::Request;
};

// Shared by the connection threads.
class App {
public:
    // `record`, when valid, receives every payload that arrives, one a line.
    App(AppOptions opts, Vault vault, base::Fd record);

    // Holds one client's conversation until either side ends it.
    void serve(base::Fd conn);

private:
    void record(std::string_view payload);
    void log(const std::string& line);

    // Answers one data request of type `Req`; false when the connection is
    // done with.
    template <class Req>
    bool answer(int fd, std::string_view payload, const std::string& requestID);
    // The encoded result for `req`, as the mode has it.
    template <class Req>
    std::string result(const Req& req);

    AppOptions m_opts;
    Vault m_vault;
    base::Fd m_record;
    std::mutex m_recordMu;
    std::mutex m_logMu;
};

}  // namespace vestrane::mock
