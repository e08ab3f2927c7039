#include "socket/client.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>
#include <utility>

#include "base/hex.h"
#include "base/paths.h"
#include "base/quote.h"
#include "base/random.h"
#include "base/wipe.h"
#include "protocol/framing.h"

namespace vestrane::socket {

namespace {

using namespace std::chrono_literals;

// The reason of a request, for showing that it waits; add has none.
template <class Request>
std::string_view waitReason(const Request& r) {
    if constexpr (requires { r.Reason; }) {
        return r.Reason;
    } else {
        return {};
    }
}

base::Error dialError(const std::string& path, std::string_view op, int err) {
    base::Error e("dial unix " + path + ": " + std::string(op) + ": " + base::errnoText(err));
    if (err == ENOENT) e.withCode(base::kNotExist);
    return e;
}

using Clock = std::chrono::steady_clock;

base::Result<base::Fd> dialUnix(const std::string& path, std::chrono::milliseconds limit) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) return dialError(path, "connect", EINVAL);
    std::memcpy(addr.sun_path, path.data(), path.size());

    const auto deadline = Clock::now() + limit;
    base::Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.valid()) return dialError(path, "socket", errno);
    int rc = ::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    // A listener whose backlog is full refuses a non-blocking connect at once
    // with EAGAIN instead of queueing it: try again until the limit, as a
    // blocking connect would wait.
    for (auto pause = std::chrono::milliseconds(1); rc != 0 && errno == EAGAIN; pause = std::min(pause * 2, 50ms)) {
        const auto left = deadline - Clock::now();
        if (left <= Clock::duration::zero()) return dialError(path, "connect", ETIMEDOUT);
        std::this_thread::sleep_for(std::min<Clock::duration>(pause, left));
        rc = ::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    }
    if (rc != 0 && errno == EINPROGRESS) {
        pollfd p{fd.get(), POLLOUT, 0};
        int n;
        do {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            n = left.count() > 0 ? ::poll(&p, 1, static_cast<int>(left.count())) : 0;
        } while (n < 0 && errno == EINTR);
        if (n == 0) return dialError(path, "connect", ETIMEDOUT);
        if (n < 0) return dialError(path, "connect", errno);
        int soErr = 0;
        socklen_t len = sizeof soErr;
        ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &soErr, &len);
        if (soErr != 0) return dialError(path, "connect", soErr);
    } else if (rc != 0) {
        return dialError(path, "connect", errno);
    }
    // Before anything is sent: the handshake carries the agent credential,
    // which only an app run by this user (or root) may receive. A socket in
    // a shared directory may be anybody's.
    ucred peer{};
    socklen_t len = sizeof peer;
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0) return dialError(path, "connect", errno);
    if (peer.uid != base::effectiveUid() && peer.uid != 0) {
        return base::Error("the socket is served by another user (uid " + std::to_string(peer.uid) +
                           "); the agent credential is not sent");
    }
    // From here on reads and writes wait as long as the user needs.
    // The socket was made with no status flag but O_NONBLOCK.
    ::fcntl(fd.get(), F_SETFL, 0);
    return fd;
}

// 16 lower-case hex digits from 8 random bytes.
base::Result<std::string> generateRequestID() {
    unsigned char bytes[8];
    TRY_WRAP("generate request id", base::fillRandomID(bytes, sizeof bytes));
    return base::hexEncode(bytes, sizeof bytes);
}

// The ID of the secret that `found`, the result read for the lookup
// `requestID`, names when it is the app's successful answer to it and the
// ID is made of printable ASCII, as apps make them; empty otherwise.
std::string_view foundSecretID(const protocol::GetSecretResultMessage& found, std::string_view requestID) {
    if (found.RequestID != requestID || found.Status != "ok" || !found.Secret || found.Secret->ID.empty()) {
        return {};
    }
    for (const char c : found.Secret->ID) {
        if (c < 0x20 || c > 0x7e) return {};
    }
    return found.Secret->ID;
}

// The list request that `opts` describe (no request ID yet).
protocol::ListSecretsRequest buildListRequest(const protocol::ListOpts& opts) {
    protocol::ListSecretsRequest req;
    req.Reason = opts.Reason;
    if (!opts.Provider.empty() || !opts.Tags.empty() || !opts.Search.empty()) {
        protocol::ListSecretsFilter f;
        f.Provider = opts.Provider;
        if (!opts.Tags.empty()) f.Tags = opts.Tags;
        f.Search = opts.Search;
        req.Filter = std::move(f);
    }
    if (opts.Offset > 0 || opts.Limit > 0) req.Pagination = protocol::Pagination{opts.Offset, opts.Limit};
    return req;
}

}  // namespace

std::string DefaultSocketPath() {
    const char* env = std::getenv("VESTRANE_SOCK");
    if (env && *env) return env;
    auto home = base::homeDir();
    const std::string homePart = home ? *home : std::string();
    return base::joinPath({homePart, "Library", "Application Support", "vestrane", "agent.sock"});
}

base::Result<protocol::HandshakeAckMessage> Client::handshakeWithAck(const session::Session& session,
                                                                     const Limits& limits) {
    using Ack = protocol::HandshakeAckMessage;
    protocol::HandshakeMessage msg;
    msg.SessionID = session.ID;
    msg.Caller = session.CallerInfo();
    msg.Agent = session.Agent;
    {
        // The frame holds the agent secret: written, then wiped.
        base::SecretString payload;
        payload.bytes() = json::encode(msg);
        TRY_WRAP("send handshake", protocol::writeFramePayload(m_conn.get(), payload.view()));
    }
    auto frame = protocol::ReadFrame(m_conn.get(), Clock::now() + limits.handshake);
    if (!frame && frame.error().is(base::kTimeout)) {
        const auto ms = limits.handshake.count();
        const std::string within = ms % 1000 == 0 ? std::to_string(ms / 1000) + (ms == 1000 ? " second" : " seconds")
                                                  : std::to_string(ms) + " ms";
        return base::Error("read " + std::string(Ack::kType) + ": no answer from the app within " + within,
                           base::kTimeout);
    }
    const std::string payload = TRY_WRAP("read " + std::string(Ack::kType), std::move(frame));
    Ack ack = TRY_WRAP("parse " + std::string(Ack::kType), json::decode<Ack>(payload));
    if (ack.Type != Ack::kType) {
        return base::Error("expected " + std::string(Ack::kType) + ", got " + base::quote(ack.Type));
    }
    return ack;
}

base::Result<std::unique_ptr<Client>> Client::Connect(const std::string& path, const session::Session& session,
                                                     const Limits& limits) {
    const std::string target = path.empty() ? DefaultSocketPath() : path;
    auto client = std::make_unique<Client>(TRY_WRAP("connect to " + target, dialUnix(target, limits.connect)));
    if (auto ack = client->handshakeWithAck(session, limits); !ack) {
        (void)client->Close();
        return std::move(ack).error();
    }
    return client;
}

base::Result<protocol::HandshakeAckMessage> ConnectStatus(const std::string& path, const session::Session& session,
                                                          const Limits& limits) {
    const std::string target = path.empty() ? DefaultSocketPath() : path;
    Client probe(TRY_WRAP("connect to " + target, dialUnix(target, limits.connect)));
    auto ack = probe.handshakeWithAck(session, limits);
    (void)probe.Close();
    return ack;
}

base::Status Client::Close() { return m_conn.close(); }

void Client::cancel() {
    m_canceled = true;
    ::shutdown(m_conn.get(), SHUT_RDWR);
}

template <class Request>
base::Result<typename Request::Result> Client::exchange(Request& request, const protocol::PayloadTaker& take) {
    TRY(settleAhead());
    TRY(send(request));
    return awaitResult(request, take);
}

template <class Request>
base::Status Client::send(Request& request) {
    if (m_canceled) return protocol::ErrCanceled();
    request.RequestID = TRY(generateRequestID());
    auto sent = protocol::WriteFrame(m_conn.get(), request);
    if (!sent.ok() && m_canceled) return protocol::ErrCanceled();
    return sent;
}

template <class Request>
base::Result<typename Request::Result> Client::awaitResult(const Request& request, const protocol::PayloadTaker& take) {
    using Result = typename Request::Result;
    for (;;) {
        auto read = protocol::ReadFramePayload(m_conn.get());
        if (!read && m_canceled) return protocol::ErrCanceled();
        auto payload = TRY(std::move(read));
        if (take && take(payload)) return Result{};
        // One parse of the frame gives both its type, which says what the
        // frame is, and the result it may be.
        auto tree = json::parseJson(payload->text());
        payload.reset();
        if (!tree) return std::move(tree).error().wrap("parse response type");
        const auto head = TRY_WRAP("parse response type", json::decodeFrom<protocol::TypeOnly>(*tree));
        if (head.Type == Result::kType) {
            return TRY_WRAP("parse " + std::string(Result::kType), json::decodeFrom<Result>(*tree));
        }
        if (head.Type == Request::kPendingType) {
            notifyWaiting({waitReason(request), std::nullopt});
            continue;
        }
        return base::Error("unexpected response type: " + head.Type);
    }
}

base::Result<protocol::ListSecretsResultMessage> Client::ListSecrets(const protocol::ListOpts& opts) {
    auto req = buildListRequest(opts);
    return exchange(req);
}

base::Result<std::optional<protocol::ListSecretsResultMessage>> Client::ListSecretsForPrinting(
    const protocol::ListOpts& opts, const protocol::PayloadTaker& take) {
    auto req = buildListRequest(opts);
    bool taken = false;
    auto result = TRY(exchange(req, [&](std::unique_ptr<protocol::FramePayload>& payload) {
        taken = take(payload);
        return taken;
    }));
    if (taken) return std::optional<protocol::ListSecretsResultMessage>();
    return std::optional<protocol::ListSecretsResultMessage>(std::move(result));
}

base::Result<protocol::GetSecretResultMessage> Client::GetSecret(const protocol::SecretQuery& query,
                                                                 const std::string& reason) {
    protocol::GetSecretRequest req;
    req.Reason = reason;
    req.Query = query;
    auto expected = std::exchange(m_expected, std::nullopt);
    auto found = TRY(exchange(req));
    // The values request goes out now, and the app works on it while the
    // caller looks at the lookup's answer.
    if (expected) {
        if (const std::string_view id = foundSecretID(found, req.RequestID); !id.empty()) {
            sendAhead(std::string(id), std::move(*expected));
        }
    }
    return found;
}

void Client::expectValues(const std::vector<std::string>& keys, const std::string& reason) {
    m_expected = Expected{keys, reason};
}

void Client::sendAhead(std::string secretID, Expected&& expected) {
    Ahead ahead;
    ahead.request.Reason = std::move(expected.reason);
    ahead.request.SecretID = std::move(secretID);
    ahead.request.FieldKeys = std::move(expected.keys);
    if (auto s = send(ahead.request); !s.ok()) ahead.sendError = std::move(s).error();
    m_ahead = std::move(ahead);
}

base::Status Client::settleAhead() {
    if (!m_ahead) return {};
    Ahead ahead = *std::exchange(m_ahead, std::nullopt);
    // A request that did not go out whole leaves the stream unusable.
    if (ahead.sendError) return std::move(*ahead.sendError);
    auto answer = TRY(awaitResult(ahead.request));
    base::wipe(answer.Values);
    return {};
}

base::Result<protocol::GetSecretBlobsResultMessage> Client::GetSecretBlobs(const std::string& secretID,
                                                                           const protocol::StringList& fieldKeys,
                                                                           const std::string& reason) {
    if (m_ahead && m_ahead->request.SecretID == secretID && m_ahead->request.FieldKeys == fieldKeys &&
        m_ahead->request.Reason == reason) {
        Ahead ahead = *std::exchange(m_ahead, std::nullopt);
        if (ahead.sendError) return std::move(*ahead.sendError);
        return awaitResult(ahead.request);
    }
    protocol::GetSecretBlobsRequest req;
    req.Reason = reason;
    req.SecretID = secretID;
    req.FieldKeys = fieldKeys;
    return exchange(req);
}

base::Result<protocol::AddSecretResultMessage> Client::AddSecret(const std::optional<protocol::AddSecretHint>& hint) {
    protocol::AddSecretRequest req;
    req.Hint = hint;
    return exchange(req);
}

}  // namespace vestrane::socket
