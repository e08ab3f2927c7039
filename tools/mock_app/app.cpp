/*
 * Holds one client connection of the mock app. It reads and records the handshake frame, applies
 * any handshake-stage fault, and sends the vault's acknowledgement. It then loops over request
 * frames: each is recorded and its common head decoded, then it is routed by type to answer<Req>.
 * answer<Req> applies request-stage faults, interim frames and the delay around an encoded result
 * from the vault, or the deny or timeout error. Connection threads share the vault, which locks
 * itself, and the record file and stderr, each behind its own mutex.
 */
#include "app.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <type_traits>

#include "base/quote.h"
#include "protocol/framing.h"
#include "json/json.h"
#include "protocol/messages.h"

namespace vestrane::mock {

namespace {

using namespace vestrane::protocol;

// Writes bytes without a frame header, so the fault cases can send hand-made headers and torn
// payloads.
bool sendRaw(int fd, std::string_view bytes) { return base::writeAll(fd, bytes.data(), bytes.size()).ok(); }

bool sendPayload(int fd, std::string_view payload) { return writeFramePayload(fd, payload).ok(); }

template <class T>
bool send(int fd, const T& record) {
    return WriteFrame(fd, record).ok();
}

// Blocks until the client closes its end (or the read fails).
void waitForClose(int fd) {
    char buf[4096];
    while (true) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n == 0) return;
        // Interrupted reads are retried, and anything the client still sends is read and dropped.
        if (n < 0 && errno != EINTR) return;
    }
}

// Sends the reply fault chosen with --fault, if it is one. Returns true when
// the connection is finished with.
bool sendReplyFault(int fd, Fault fault) {
    switch (fault) {
        // The header declares a 100-byte payload in the big-endian layout built below. Only ten
        // bytes follow before the connection is given up, so the client meets end of file
        // mid-payload.
        case Fault::CloseMidFrame: {
            const char header[4] = {0, 0, 0, 100};
            sendRaw(fd, std::string_view(header, 4));
            sendRaw(fd, "{\"type\":\"g");
            return true;
        }
        case Fault::StallMidFrame: {
            // Declaring exactly kMaxFrameSize keeps the header acceptable. The payload then stops
            // short and the connection is held open until the client gives up.
            const std::uint32_t n = kMaxFrameSize;
            const char header[4] = {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                                    static_cast<char>(n)};
            sendRaw(fd, std::string_view(header, 4));
            sendRaw(fd, "{\"type\":\"");
            waitForClose(fd);
            return true;
        }
        case Fault::OversizedFrame: {
            // All bits set, the largest length four bytes can state.
            const char header[4] = {'\xff', '\xff', '\xff', '\xff'};
            sendRaw(fd, std::string_view(header, 4));
            waitForClose(fd);
            return true;
        }
        // These three send well-formed frames whose payloads are not a usable reply.
        case Fault::NonJson:
            sendPayload(fd, "not json");
            waitForClose(fd);
            return true;
        case Fault::UnknownType:
            sendPayload(fd, "{\"type\":\"bogus\"}");
            waitForClose(fd);
            return true;
        case Fault::EmptyObject:
            sendPayload(fd, "{}");
            waitForClose(fd);
            return true;
        // Faults that are not reply faults, None included, let the exchange go on.
        default:
            return false;
    }
}

// Only type and request ID, the shape of each pending frame and of the wrong-result reply.
struct Interim {
    std::string Type;
    std::string RequestID;
    static constexpr auto jsonFields() {
        return std::make_tuple(field("type", &Interim::Type), field("request_id", &Interim::RequestID));
    }
};

// What every request shares, read before the request is routed.
struct RequestHead {
    std::string Type;
    std::string RequestID;
    std::string Reason;
    static constexpr auto jsonFields() {
        return std::make_tuple(field("type", &RequestHead::Type), field("request_id", &RequestHead::RequestID),
                               field("reason", &RequestHead::Reason));
    }
};

// A result of the wrong operation, as a confused app might send it.
std::string wrongResult(std::string_view requestType, const std::string& requestId) {
    // Each request type is given another operation's result type, with the right request ID so
    // that only the type is off. A get request, like any other type, falls to the list result.
    std::string_view type = ListSecretsResultMessage::kType;
    if (requestType == ListSecretsRequest::kType) {
        type = GetSecretResultMessage::kType;
    } else if (requestType == GetSecretBlobsRequest::kType) {
        type = AddSecretResultMessage::kType;
    } else if (requestType == AddSecretRequest::kType) {
        type = GetSecretBlobsResultMessage::kType;
    }
    return encode(Interim{std::string(type), requestId});
}

// Calls `f` with std::type_identity<Req> for the one of `Reqs` whose type is
// `type`; false when none is.
template <class... Reqs, class F>
bool routeRequest(std::string_view type, F&& f) {
    // || stops at the first match, so f runs at most once, and the comma makes a call count as
    // true. f gets a type tag, not a request object.
    return ((type == Reqs::kType && (f(std::type_identity<Reqs>{}), true)) || ...);
}

template <class V, std::size_t N>
base::Result<V> lookup(const std::pair<std::string_view, V> (&names)[N], std::string_view name,
                       std::string_view what) {
    for (const auto& [n, v] : names) {
        if (n == name) return v;
    }
    // The error names the kind and the quoted value; main turns it into a usage error.
    return base::Error("unknown " + std::string(what) + " " + base::quote(name));
}

}  // namespace

base::Result<Mode> parseMode(std::string_view name) {
    static constexpr std::pair<std::string_view, Mode> kModes[] = {
        {"approve", Mode::Approve},
        {"deny", Mode::Deny},
        {"timeout", Mode::Timeout},
    };
    return lookup(kModes, name, "mode");
}

base::Result<Fault> parseFault(std::string_view name) {
    static constexpr std::pair<std::string_view, Fault> kFaults[] = {
        {"handshake-wrong-type", Fault::HandshakeWrongType},
        {"no-handshake-reply", Fault::NoHandshakeReply},
        {"close-on-handshake", Fault::CloseOnHandshake},
        {"close-mid-frame", Fault::CloseMidFrame},
        {"oversized-frame", Fault::OversizedFrame},
        {"stall-mid-frame", Fault::StallMidFrame},
        {"non-json", Fault::NonJson},
        {"unknown-type", Fault::UnknownType},
        {"wrong-result", Fault::WrongResult},
        {"empty-object", Fault::EmptyObject},
        {"kill-while-deciding", Fault::KillWhileDeciding},
    };
    return lookup(kFaults, name, "fault");
}

base::Result<FaultAt> parseFaultAt(std::string_view name) {
    static constexpr std::pair<std::string_view, FaultAt> kStages[] = {
        {"request", FaultAt::Request},
        {"handshake", FaultAt::Handshake},
    };
    return lookup(kStages, name, "fault stage");
}

App::App(AppOptions opts, Vault vault, base::Fd record)
    : m_opts(opts), m_vault(std::move(vault)), m_record(std::move(record)) {}

// Appends one received payload to the record file, flushed before the answer
// goes out so a test reading the file after the exchange sees it.
void App::record(std::string_view payload) {
    // Without --record the fd is invalid and nothing is written.
    if (!m_record.valid()) return;
    std::string line(payload);
    line += '\n';
    // One write per line under the lock keeps lines from concurrent connections whole. Write
    // errors are ignored.
    std::lock_guard lock(m_recordMu);
    (void)base::writeAll(m_record.get(), line.data(), line.size());
}

// One line per request. Never the agent secret, never a value.
void App::log(const std::string& line) {
    std::lock_guard lock(m_logMu);
    const std::string out = std::string(kProgram) + ": " + line + "\n";
    (void)base::writeAll(STDERR_FILENO, out.data(), out.size());
}

template <class Req>
std::string App::result(const Req& req) {
    const auto fromVault = [&] {
        // if constexpr instantiates only the branch for Req, and the static_assert stops any other
        // request type at compile time.
        if constexpr (std::is_same_v<Req, ListSecretsRequest>) {
            return m_vault.list(req);
        } else if constexpr (std::is_same_v<Req, GetSecretRequest>) {
            return m_vault.get(req);
        } else if constexpr (std::is_same_v<Req, GetSecretBlobsRequest>) {
            return m_vault.getBlobs(req);
        } else {
            static_assert(std::is_same_v<Req, AddSecretRequest>);
            return m_vault.add(req);
        }
    };
    using Res = typename Req::Result;
    // The mode is checked before the vault is touched. Deny and timeout therefore answer even a
    // locked vault with their own error, and add() creates nothing.
    switch (m_opts.mode) {
        case Mode::Deny:
            return encode(errorResult<Res>(req.RequestID, kCodeUserDenied, "request denied by user"));
        case Mode::Timeout:
            return encode(errorResult<Res>(req.RequestID, kCodeTimeout, "approval timed out"));
        case Mode::Approve:
            break;
    }
    return encode(fromVault());
}

template <class Req>
bool App::answer(int fd, std::string_view payload, const std::string& requestID) {
    // This runs before decoding, so even an unreadable request gets the fault. Every reply fault
    // ends the connection, so only the first request meets it.
    if (m_opts.faultAt == FaultAt::Request && sendReplyFault(fd, m_opts.fault)) return false;
    const Interim interim{std::string(Req::kPendingType), requestID};
    // One pending frame is sent, then the connection is given up, as if the app died while the
    // user decided.
    if (m_opts.fault == Fault::KillWhileDeciding) {
        send(fd, interim);
        return false;
    }

    auto req = decode<Req>(payload);
    if (!req) {
        log("unreadable request: " + req.error().text());
        return false;
    }
    // The result is built before the pending frames and the delay. An add has therefore already
    // changed the vault even if the client hangs up while waiting or is sent the wrong result.
    const std::string res = result(*req);
    for (std::int64_t i = 0; i < m_opts.pending; ++i) {
        if (!send(fd, interim)) return false;
    }
    if (m_opts.delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(m_opts.delayMs));
    if (m_opts.fault == Fault::WrongResult) return sendPayload(fd, wrongResult(Req::kType, requestID));
    return sendPayload(fd, res);
}

void App::serve(base::Fd conn) {
    const int fd = conn.get();

    auto hello = ReadFrame(fd);
    if (!hello) return;
    // The handshake is recorded before decoding, so even a malformed one lands in the record file.
    record(*hello);
    auto hs = decode<HandshakeMessage>(*hello);
    // An undecodable handshake, or one without an agent, logs an empty agent name.
    const std::string agent = hs && hs->Agent ? hs->Agent->Name : "";
    log("handshake agent=" + base::quote(agent));

    // These three faults act whatever --fault-at says.
    switch (m_opts.fault) {
        case Fault::HandshakeWrongType:
            sendPayload(fd, "{\"type\":\"error\"}");
            waitForClose(fd);
            return;
        case Fault::NoHandshakeReply:
            waitForClose(fd);
            return;
        case Fault::CloseOnHandshake:
            return;
        default:
            break;
    }
    // Reply faults at the handshake stage replace the acknowledgement, and they come before the
    // type check, so they answer any first frame.
    if (m_opts.faultAt == FaultAt::Handshake && sendReplyFault(fd, m_opts.fault)) return;
    if (!hs || hs->Type != HandshakeMessage::kType) {
        sendPayload(fd, "{\"type\":\"error\"}");
        return;
    }
    if (!send(fd, m_vault.handshakeAck())) return;

    while (true) {
        auto payload = ReadFrame(fd);
        if (!payload) return;
        record(*payload);
        auto head = decode<RequestHead>(*payload);
        if (!head) {
            log("unreadable request: " + head.error().text());
            return;
        }
        log(head->Type + " reason=" + base::quote(head->Reason) + " agent=" + base::quote(agent));
        bool open = false;
        // `open` stays false unless a route ran. answer's return value decides whether another
        // frame is read.
        const bool known = routeRequest<ListSecretsRequest, GetSecretRequest, GetSecretBlobsRequest, AddSecretRequest>(
            head->Type, [&](auto req) { open = answer<typename decltype(req)::type>(fd, *payload, head->RequestID); });
        if (!known) {
            log("unknown request type " + base::quote(head->Type));
            sendPayload(fd, "{\"type\":\"error\"}");
            return;
        }
        if (!open) return;
    }
}

}  // namespace vestrane::mock
