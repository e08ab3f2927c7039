// The contract between the commands and the two transports: what a command
// can ask of the app, whether it is reached over the local socket or through
// the relay.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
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

// One client per run. A result whose status is "error" is a success of the
// exchange and comes back as a record; failures of the exchange itself are
// errors. The client closes its connection when it is destroyed.
class SecretClient {
public:
    virtual ~SecretClient() = default;
    virtual base::Result<AddSecretResultMessage> AddSecret(const std::optional<AddSecretHint>& hint) = 0;
    virtual base::Status Close() = 0;
    virtual base::Result<GetSecretResultMessage> GetSecret(const SecretQuery& query, const std::string& reason) = 0;
    virtual base::Result<GetSecretBlobsResultMessage> GetSecretBlobs(const std::string& secretID,
                                                                     const StringList& fieldKeys,
                                                                     const std::string& reason) = 0;
    virtual base::Result<ListSecretsResultMessage> ListSecrets(const ListOpts& opts) = 0;
};

}  // namespace vestrane::protocol
