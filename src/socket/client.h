// The local app link: a Unix-domain stream socket carrying one request at a
// time, each answered by any number of interim frames and one result.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/io.h"
#include "protocol/framing.h"
#include "protocol/messages.h"
#include "protocol/secret_client.h"
#include "session/session.h"

namespace vestrane::socket {

// $VESTRANE_SOCK when set and not empty, otherwise the app's socket under
// the home directory.
std::string DefaultSocketPath();

// How long the link waits for the app where it never waits for the user:
// reaching the socket, and the handshake's answer (the app gives it at once,
// even with the vault locked). Requests wait as long as the user needs.
struct Limits {
    std::chrono::milliseconds connect{3000};
    std::chrono::milliseconds handshake{30000};
};

class Client final : public protocol::SecretClient {
public:
    // Dials `path` (empty: the default path) and performs the handshake for
    // `session`. The credential goes only to an app run by this user or root.
    static base::Result<std::unique_ptr<Client>> Connect(const std::string& path, const session::Session& session,
                                                         const Limits& limits = {});

    base::Result<protocol::AddSecretResultMessage> AddSecret(
        const std::optional<protocol::AddSecretHint>& hint) override;
    base::Status Close() override;
    // Shuts the connection down: a read or write under way returns at once.
    void cancel() override;
    base::Result<protocol::GetSecretResultMessage> GetSecret(const protocol::SecretQuery& query,
                                                             const std::string& reason) override;
    void expectValues(const std::vector<std::string>& keys, const std::string& reason) override;
    base::Result<protocol::GetSecretBlobsResultMessage> GetSecretBlobs(const std::string& secretID,
                                                                       const protocol::StringList& fieldKeys,
                                                                       const std::string& reason) override;
    base::Result<protocol::ListSecretsResultMessage> ListSecrets(const protocol::ListOpts& opts) override;
    base::Result<std::optional<protocol::ListSecretsResultMessage>> ListSecretsForPrinting(
        const protocol::ListOpts& opts, const protocol::PayloadTaker& take) override;

    // A client on a connection that is open but has had no handshake yet.
    explicit Client(base::Fd conn) : m_conn(std::move(conn)) {}

    // Performs the handshake for `session`; gives the app's acknowledgement.
    base::Result<protocol::HandshakeAckMessage> handshakeWithAck(const session::Session& session,
                                                                 const Limits& limits = {});

private:
    // Sends `request` under a fresh request ID and reads frames until its
    // result, passing over its interim frames. A payload `take` claims ends
    // the exchange with an empty result.
    template <class Request>
    base::Result<typename Request::Result> exchange(Request& request, const protocol::PayloadTaker& take = {});
    // Sends `request` under a fresh request ID.
    template <class Request>
    base::Status send(Request& request);
    // Reads frames until the result of `request`, which has been sent.
    template <class Request>
    base::Result<typename Request::Result> awaitResult(const Request& request, const protocol::PayloadTaker& take = {});

    // The values request announced for the next lookup.
    struct Expected {
        std::vector<std::string> keys;
        std::string reason;
    };
    // A values request sent once a lookup's answer was read, not yet
    // answered; or the error that sending it met.
    struct Ahead {
        protocol::GetSecretBlobsRequest request;
        std::optional<base::Error> sendError;
    };
    void sendAhead(std::string secretID, Expected&& expected);
    // Reads the answer to a request sent ahead and not asked for, and puts
    // it aside, before anything else is sent.
    base::Status settleAhead();

    base::Fd m_conn;
    std::atomic<bool> m_canceled{false};
    std::optional<Expected> m_expected;
    std::optional<Ahead> m_ahead;
};

// Connects, performs the handshake and closes again; returns the app's
// acknowledgement.
base::Result<protocol::HandshakeAckMessage> ConnectStatus(const std::string& path, const session::Session& session,
                                                          const Limits& limits = {});

}  // namespace vestrane::socket
