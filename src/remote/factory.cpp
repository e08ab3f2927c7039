#include "remote/factory.h"

#include "remote/client.h"

namespace vestrane::remote {

std::unique_ptr<cmd::secretClient> NewSecretClient(const std::string& backendURL, const std::string& vaultID,
                                                   const std::optional<protocol::AgentCredential>& agent) {
    return NewClient(backendURL, vaultID, agent);
}

}  // namespace vestrane::remote
