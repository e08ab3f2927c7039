// The metadata each reading operation files with its auth request. Texts
// that are blank (nothing but white space) and numbers that are 0 are left
// out, and so are "filter" and "pagination" when nothing is left in them.
#pragma once

#include <string>

#include "protocol/messages.h"
#include "protocol/secret_client.h"
#include "remote/wire.h"

namespace vestrane::remote {

AuthRequestMeta listMeta(const protocol::ListOpts& opts);
AuthRequestMeta getMeta(const protocol::SecretQuery& query, const std::string& reason);
// The secret ID is given even when empty; the list of keys, even when absent.
AuthRequestMeta blobsMeta(const std::string& secretID, const protocol::StringList& fieldKeys,
                          const std::string& reason);

// Adds the agent asking: its ID and secret as they are, its name and
// description unless blank.
void addAgent(AuthRequestMeta& meta, const protocol::AgentCredential& agent);

}  // namespace vestrane::remote
