#include "socket/client.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/hex.h"
#include "base/paths.h"
#include "base/quote.h"
#include "base/random.h"
#include "protocol/framing.h"

namespace vestrane::socket {

namespace {

constexpr int kConnectTimeoutMs = 3000;

base::Error dialError(const std::string& path, std::string_view op, int err) {
    base::Error e("dial unix " + path + ": " + std::string(op) + ": " + base::errnoText(err));
    if (err == ENOENT) e.withCode(base::kNotExist);
    return e;
}

base::Result<base::Fd> dialUnix(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) return dialError(path, "connect", EINVAL);
    std::memcpy(addr.sun_path, path.data(), path.size());

    base::Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.valid()) return dialError(path, "socket", errno);
    int rc = ::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    if (rc != 0 && (errno == EINPROGRESS || errno == EAGAIN)) {
        pollfd p{fd.get(), POLLOUT, 0};
        int n;
        do {
            n = ::poll(&p, 1, kConnectTimeoutMs);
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
    // From here on reads and writes wait as long as the user needs.
    int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

// The reason of a request, for showing that it waits; add has none.
template <class Request>
std::string_view waitReason(const Request& r) {
    if constexpr (requires { r.Reason; }) {
        return r.Reason;
    } else {
        return {};
    }
}

}  // namespace

std::string DefaultSocketPath() {
    const char* env = std::getenv("VESTRANE_SOCK");
    if (env && *env) return env;
    auto home = base::homeDir();
    const std::string homePart = home ? *home : std::string();
    return base::joinPath({homePart, "Library", "Application Support", "vestrane", "agent.sock"});
}

base::Result<std::string> generateRequestID() {
    unsigned char bytes[8];
    if (auto s = base::fillRandom(bytes, sizeof bytes); !s.ok()) {
        return std::move(s).error().wrap("generate request id");
    }
    return base::hexEncode(bytes, sizeof bytes);
}

base::Result<std::string> peekType(std::string_view payload) {
    auto t = protocol::decode<protocol::TypeOnly>(payload);
    if (!t) return std::move(t).error().wrap("parse response type");
    return std::move(t->Type);
}

base::Result<std::string> Client::readResponse() { return protocol::ReadFrame(m_conn.get()); }

base::Result<protocol::HandshakeAckMessage> Client::handshakeWithAck(const session::Session& session) {
    protocol::HandshakeMessage msg;
    msg.SessionID = session.ID;
    msg.Caller = session.CallerInfo();
    msg.Agent = session.Agent;
    if (auto s = protocol::WriteFrame(m_conn.get(), msg); !s.ok()) return std::move(s).error().wrap("send handshake");
    auto payload = readResponse();
    if (!payload) return std::move(payload).error().wrap("read handshake_ack");
    auto ack = protocol::decode<protocol::HandshakeAckMessage>(*payload);
    if (!ack) return std::move(ack).error().wrap("parse handshake_ack");
    if (ack->Type != "handshake_ack") return base::Error("expected handshake_ack, got " + base::quote(ack->Type));
    return ack;
}

base::Status Client::handshake(const session::Session& session) {
    auto ack = handshakeWithAck(session);
    if (!ack) return std::move(ack).error();
    return {};
}

base::Result<std::unique_ptr<Client>> Client::Connect(const std::string& path, const session::Session& session) {
    const std::string target = path.empty() ? DefaultSocketPath() : path;
    auto fd = dialUnix(target);
    if (!fd) return std::move(fd).error().wrap("connect to " + target);
    auto client = std::make_unique<Client>(std::move(*fd));
    if (auto s = client->handshake(session); !s.ok()) {
        (void)client->Close();
        return std::move(s).error();
    }
    return client;
}

base::Result<protocol::HandshakeAckMessage> ConnectStatus(const std::string& path, const session::Session& session) {
    const std::string target = path.empty() ? DefaultSocketPath() : path;
    auto fd = dialUnix(target);
    if (!fd) return std::move(fd).error().wrap("connect to " + target);
    Client probe(std::move(*fd));
    auto ack = probe.handshakeWithAck(session);
    (void)probe.Close();
    return ack;
}

base::Status Client::Close() { return m_conn.close(); }

template <class Result, class Request>
base::Result<Result> Client::exchange(Request& request, std::string_view interimType, std::string_view resultType,
                                      std::string_view decodeFailure) {
    auto id = generateRequestID();
    if (!id) return std::move(id).error();
    request.RequestID = std::move(*id);
    if (auto s = protocol::WriteFrame(m_conn.get(), request); !s.ok()) return std::move(s).error();
    for (;;) {
        auto payload = readResponse();
        if (!payload) return std::move(payload).error();
        auto type = peekType(*payload);
        if (!type) return std::move(type).error();
        if (*type == resultType) {
            auto result = protocol::decode<Result>(*payload);
            if (!result) return std::move(result).error().wrap(decodeFailure);
            return result;
        }
        if (*type == interimType) {
            notifyWaiting({waitReason(request), std::nullopt});
            continue;
        }
        return base::Error("unexpected response type: " + *type);
    }
}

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

base::Result<protocol::ListSecretsResultMessage> Client::ListSecrets(const protocol::ListOpts& opts) {
    auto req = buildListRequest(opts);
    return exchange<protocol::ListSecretsResultMessage>(req, "list_secrets_pending", "list_secrets_result",
                                                        "parse list_secrets_result");
}

base::Result<protocol::GetSecretResultMessage> Client::GetSecret(const protocol::SecretQuery& query,
                                                                 const std::string& reason) {
    protocol::GetSecretRequest req;
    req.Reason = reason;
    req.Query = query;
    return exchange<protocol::GetSecretResultMessage>(req, "get_secret_pending", "get_secret_result",
                                                      "parse get_secret_result");
}

base::Result<protocol::GetSecretBlobsResultMessage> Client::GetSecretBlobs(const std::string& secretID,
                                                                           const protocol::StringList& fieldKeys,
                                                                           const std::string& reason) {
    protocol::GetSecretBlobsRequest req;
    req.Reason = reason;
    req.SecretID = secretID;
    req.FieldKeys = fieldKeys;
    return exchange<protocol::GetSecretBlobsResultMessage>(req, "get_secret_blobs_pending", "get_secret_blobs_result",
                                                           "parse get_secret_blobs_result");
}

base::Result<protocol::AddSecretResultMessage> Client::AddSecret(const std::optional<protocol::AddSecretHint>& hint) {
    protocol::AddSecretRequest req;
    req.Hint = hint;
    return exchange<protocol::AddSecretResultMessage>(req, "add_secret_ack", "add_secret_result",
                                                      "parse add_secret_result");
}

}  // namespace vestrane::socket
