#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vestrane::socket {

// Options of a list or search request, as the commands give them to a client.
struct ListOpts {
    std::string Reason;
    std::string Provider;
    std::vector<std::string> Tags;
    std::string Search;
    std::int64_t Offset = 0;
    std::int64_t Limit = 0;
};

}  // namespace vestrane::socket
