#pragma once

#include <optional>
#include <string>

#include "cmd/runtime.h"

namespace vestrane::cmd {

// The relay client, from the relay transport module that is loaded only
// now, so that local commands never map the HTTP and crypto libraries.
base::Result<ClientPtr> openRelayClient(const std::string& backendURL, const std::string& vaultID,
                                        const std::optional<protocol::AgentCredential>& agent);

}  // namespace vestrane::cmd
