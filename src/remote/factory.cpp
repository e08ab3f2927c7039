#include "remote/factory.h"

#include <new>

#include "remote/client.h"

namespace vestrane::remote {

std::unique_ptr<cmd::secretClient> NewSecretClient(const std::string& backendURL, const std::string& vaultID,
                                                   const std::optional<protocol::AgentCredential>& agent) {
    return NewClient(backendURL, vaultID, agent);
}

}  // namespace vestrane::remote

extern "C" vestrane::cmd::secretClient* vestrane_remote_new_client(
    const std::string* backendURL, const std::string* vaultID,
    const std::optional<vestrane::protocol::AgentCredential>* agent) {
    // No exception may cross into a caller that found us by name.
    try {
        return vestrane::remote::NewSecretClient(*backendURL, *vaultID, *agent).release();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
