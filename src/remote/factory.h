// The one entry into the relay transport for the rest of the program. It is
// also exported under a C name so that the transport can live in a module
// loaded only when remote mode is chosen.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "cmd/secret_client.h"
#include "protocol/messages.h"

namespace vestrane::remote {

// The relay client for `backendURL` (trailing "/" removed), filing requests
// for `vaultID` on behalf of `agent`. Does no I/O.
std::unique_ptr<cmd::secretClient> NewSecretClient(const std::string& backendURL, const std::string& vaultID,
                                                   const std::optional<protocol::AgentCredential>& agent);

// The type of the exported entry point, for a caller that looks it up by name.
using NewClientEntry = cmd::secretClient* (*)(const std::string* backendURL, const std::string* vaultID,
                                              const std::optional<protocol::AgentCredential>* agent);
inline constexpr const char* kNewClientSymbol = "vestrane_remote_new_client";

}  // namespace vestrane::remote

// As NewSecretClient; the caller owns the result (delete it). Null only when
// memory runs out.
extern "C" __attribute__((visibility("default"))) vestrane::cmd::secretClient* vestrane_remote_new_client(
    const std::string* backendURL, const std::string* vaultID,
    const std::optional<vestrane::protocol::AgentCredential>* agent);
