// The contract between the commands and the two transports: what a command
// can ask of the app, whether it is reached over the local socket or through
// the relay.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "protocol/framing.h"
#include "protocol/messages.h"

namespace vestrane::protocol {

// Options of a list or search request, as the commands give them to a client.
struct ListOpts {
    std::string Reason;
    std::string Provider;
    std::vector<std::string> Tags;
    std::string Search;
    std::int64_t Offset = 0;
    std::int64_t Limit = 0;
};

// A request that is waiting for the user to decide in the app.
struct Waiting {
    std::string_view reason;  // the request's reason; empty for one without
    // When the client stops waiting, where it knows (the relay's expiry or
    // its own deadline, whichever comes first).
    std::optional<std::chrono::steady_clock::time_point> expiresAt;
};

// Looks at the payload of a frame of an answer before it is decoded, and
// may take it (the payload is then moved out); one it leaves is decoded.
using PayloadTaker = std::function<bool(std::unique_ptr<FramePayload>&)>;

// A request stopped by SecretClient::cancel.
inline constexpr base::ErrCode kCanceled{"protocol.canceled"};
inline base::Error ErrCanceled() { return {"request canceled", kCanceled}; }

// One client per run. A result whose status is "error" is a success of the
// exchange and comes back as a record; failures of the exchange itself are
// errors. The client closes its connection when it is destroyed.
class SecretClient {
public:
    virtual ~SecretClient() = default;

    // Told, during a request, each time the app says it is still waiting for
    // the user: after an interim frame on the socket, after a pending poll
    // of the relay. None is set unless a command wants to show the wait.
    void setWaitObserver(std::function<void(const Waiting&)> observer) { m_onWaiting = std::move(observer); }

    virtual base::Result<AddSecretResultMessage> AddSecret(const std::optional<AddSecretHint>& hint) = 0;
    virtual base::Status Close() = 0;
    // Safe to call from another thread while a request waits (for the user,
    // for the app): that request and every later one fail with kCanceled,
    // soon and without waiting for an answer. The caller keeps the client
    // alive until cancel returns. A client that never waits need not act.
    virtual void cancel() {}
    virtual base::Result<GetSecretResultMessage> GetSecret(const SecretQuery& query, const std::string& reason) = 0;
    // Says what the next GetSecret is for: when it finds the secret, its
    // values `keys` are asked for next, with `reason`. A client may then send
    // that request as soon as it has read the lookup's answer, before
    // GetSecret returns, and GetSecretBlobs with the same ID, keys and reason
    // only waits for the result. A request sent ahead for another ID is
    // answered and put aside before the next one.
    virtual void expectValues(const std::vector<std::string>& keys, const std::string& reason) {
        (void)keys;
        (void)reason;
    }
    virtual base::Result<GetSecretBlobsResultMessage> GetSecretBlobs(const std::string& secretID,
                                                                     const StringList& fieldKeys,
                                                                     const std::string& reason) = 0;
    virtual base::Result<ListSecretsResultMessage> ListSecrets(const ListOpts& opts) = 0;
    // ListSecrets for a caller that only prints the result, and may print it
    // straight from the answer's text: a client that reads frames offers
    // `take` each frame's payload before it decodes it, and once `take`
    // takes one, the request is done and no records come back. Others
    // decode the records as ListSecrets does.
    virtual base::Result<std::optional<ListSecretsResultMessage>> ListSecretsForPrinting(const ListOpts& opts,
                                                                                        const PayloadTaker& take) {
        (void)take;
        return std::optional<ListSecretsResultMessage>(TRY(ListSecrets(opts)));
    }

protected:
    void notifyWaiting(const Waiting& w) const {
        if (m_onWaiting) m_onWaiting(w);
    }

private:
    std::function<void(const Waiting&)> m_onWaiting;
};

}  // namespace vestrane::protocol
