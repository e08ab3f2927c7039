// The relay helper's way to the relay: the transport is linked in.
#include "cmd/relay_loader.h"
#include "remote/factory.h"

namespace vestrane::cmd {

base::Result<ClientPtr> openRelayClient(const std::string& backendURL, const std::string& vaultID,
                                        const std::optional<protocol::AgentCredential>& agent) {
    return ClientPtr(remote::NewSecretClient(backendURL, vaultID, agent));
}

}  // namespace vestrane::cmd
