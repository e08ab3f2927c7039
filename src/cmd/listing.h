// The part that list and search share once their options are complete.
#pragma once

#include <string>
#include <vector>

#include "cmd/cmd.h"
#include "protocol/secret_client.h"

namespace vestrane::cmd {

std::string buildListReason(const protocol::ListOpts& opts);

// The --tags value split at every comma; an empty value is no tag at all.
std::vector<std::string> splitTags(const std::string& text);

// Sends the list request and prints its result; returns the exit code.
ExitCode runListRequest(protocol::ListOpts opts);

}  // namespace vestrane::cmd
