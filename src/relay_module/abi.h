// The contract between the program and its relay transport module.
#pragma once

#include <string>

#include "cmd/secret_client.h"
#include "protocol/messages.h"

// Bumped whenever a type that crosses the boundary changes.
#define VESTRANE_RELAY_ABI 1

extern "C" {
// Returns VESTRANE_RELAY_ABI as the module was built.
using vestrane_relay_abi_fn = int();
// A new relay client, owned by the caller; `agent` may be null.
using vestrane_relay_open_fn = vestrane::cmd::secretClient*(const std::string* backendURL, const std::string* vaultID,
                                                            const vestrane::protocol::AgentCredential* agent);
}
