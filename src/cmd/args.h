#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vestrane::cmd {

// True when "--help" or "-h" stands anywhere among `args`.
bool wantsHelp(const std::vector<std::string>& args);

// The value of the flag at `args[i]`: the next word whatever it looks like,
// stored in `out` and skipped. A flag given last has no value and is ignored;
// returns whether a value was taken.
bool takeValue(const std::vector<std::string>& args, std::size_t& i, std::string& out);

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
