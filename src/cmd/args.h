#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vestrane::cmd {

// True when "--help" or "-h" stands anywhere among `args`.
bool wantsHelp(const std::vector<std::string>& args);

// Splits at every `sep`, keeping empty pieces and surrounding spaces.
std::vector<std::string> splitAll(std::string_view text, char sep);

// A signed decimal integer with an optional sign; anything else is 0, and
// values past the range saturate at its bounds.
std::int64_t parseCount(std::string_view text);

// Closes the client when the command ends, ignoring the outcome.
template <class C>
struct CloseOnExit {
    C& client;
    ~CloseOnExit() { (void)client->Close(); }
};

}  // namespace vestrane::cmd
