// Entry points of the relay transport module, the only symbols it exports.
#include "relay_module/abi.h"
#include "remote/factory.h"

#define VESTRANE_EXPORT extern "C" __attribute__((visibility("default")))

VESTRANE_EXPORT int vestrane_relay_abi() { return VESTRANE_RELAY_ABI; }

VESTRANE_EXPORT vestrane::cmd::secretClient* vestrane_relay_open(const std::string* backendURL,
                                                                 const std::string* vaultID,
                                                                 const vestrane::protocol::AgentCredential* agent) {
    std::optional<vestrane::protocol::AgentCredential> cred;
    if (agent) cred = *agent;
    return vestrane::remote::NewSecretClient(*backendURL, *vaultID, cred).release();
}
