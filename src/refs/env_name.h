// Names of the variables that run sets. One rule holds wherever a name is
// given (--env, env files) or made (--env-from), the shell's, so that every
// variable vestrane sets can also be read by a shell script.
#pragma once

#include <string>
#include <string_view>

namespace vestrane::refs {

// A letter or "_", then letters, digits or "_" (ASCII).
bool isValidEnvName(std::string_view name);

// The one message for a name that breaks the rule, after where it was given.
inline constexpr std::string_view kInvalidEnvName =
    "the name is not valid (a name is a letter or _, then letters, digits or _)";

// The variable --env-from makes of a field key: `prefix`, then the key in
// upper case with every character other than A-Z, 0-9 and "_" (a whole
// UTF-8 character counts as one; a byte that is not UTF-8 as one) turned
// into "_". The result may still break the rule (an empty key, a leading
// digit); the caller checks.
std::string envNameForKey(std::string_view prefix, std::string_view key);

}  // namespace vestrane::refs
