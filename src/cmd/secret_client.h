// What every command talks to: the local socket client or the relay client.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "protocol/messages.h"
#include "socket/list_opts.h"

namespace vestrane::cmd {

class secretClient {
public:
    virtual ~secretClient() = default;
    virtual base::Result<protocol::AddSecretResultMessage> AddSecret(
        const std::optional<protocol::AddSecretHint>& hint) = 0;
    virtual base::Status Close() = 0;
    virtual base::Result<protocol::GetSecretResultMessage> GetSecret(const protocol::SecretQuery& query,
                                                                     const std::string& reason) = 0;
    virtual base::Result<protocol::GetSecretBlobsResultMessage> GetSecretBlobs(
        const std::string& secretID, const protocol::StringList& fieldKeys, const std::string& reason) = 0;
    virtual base::Result<protocol::ListSecretsResultMessage> ListSecrets(const socket::ListOpts& opts) = 0;
};

}  // namespace vestrane::cmd
