// The part that list and search share once their options are complete.
#pragma once

#include <string>
#include <vector>

#include "socket/list_opts.h"

namespace vestrane::cmd {

std::string buildListReason(const socket::ListOpts& opts);

// The --tags value split at every comma; an empty value is no tag at all.
std::vector<std::string> splitTags(const std::string& text);

// Sends the list request and prints its result; returns the exit code.
int runListRequest(socket::ListOpts opts);

}  // namespace vestrane::cmd
