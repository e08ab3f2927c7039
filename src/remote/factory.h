// The one entry to the relay transport for the rest of the program.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "cmd/secret_client.h"
#include "protocol/messages.h"

namespace vestrane::remote {

std::unique_ptr<cmd::secretClient> NewSecretClient(const std::string& backendURL, const std::string& vaultID,
                                                   const std::optional<protocol::AgentCredential>& agent);

}  // namespace vestrane::remote
