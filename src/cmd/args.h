// Reading a command's own arguments: value flags matched by the exact whole
// word, each taking the next word whatever it looks like. The commands that
// hand out secret values read theirs more strictly (parseOwnFlags): there a
// mistyped or unset flag must never turn into "print the value".
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vestrane::cmd {

// True when "--help" or "-h" stands anywhere among `args`.
bool wantsHelp(const std::vector<std::string>& args);

// One value flag of a command. A flag given last has no value and is
// ignored; a repeated flag keeps its last value.
struct ValueFlag {
    std::string_view name;
    std::string* value = nullptr;  // where a value goes, unless `values` is given
    bool* given = nullptr;  // set when a value was taken
    // parseOwnFlags only: the value names a file, and an empty one is refused.
    bool fileName = false;
    // parseOwnFlags only: the flag may be repeated, and each value is
    // appended here instead of going to `value`.
    std::vector<std::string>* values = nullptr;
};

// A flag without a value, set when it appears.
struct Switch {
    std::string_view name;
    bool* set;
};

// Reads `args` against `flags`. With `words`, other words are collected
// there, except those that start with "-"; without it, every other word is
// refused. A refused word is reported as "Unknown flag: <word>" on standard
// error and makes the result false.
bool parseFlags(const std::vector<std::string>& args, std::span<const ValueFlag> flags,
                std::vector<std::string>* words = nullptr);
// The same with switches beside the value flags.
bool parseFlags(const std::vector<std::string>& args, std::span<const ValueFlag> flags,
                std::span<const Switch> switches, std::vector<std::string>* words = nullptr);

// The strict reading of read, run, inject and fields: a value flag given
// last, or a file name that is empty, is a usage error naming the flag; a
// long flag also takes its value as "--flag=value"; "--" ends the flags, so
// every word after it goes to `words` whatever it looks like. Errors are
// printed as "Error: <text>".
bool parseOwnFlags(const std::vector<std::string>& args, std::span<const ValueFlag> flags,
                   std::span<const Switch> switches, std::vector<std::string>* words = nullptr);

// Splits at every `sep`, keeping empty pieces and surrounding spaces.
std::vector<std::string> splitAll(std::string_view text, char sep);

// A signed decimal integer with an optional sign; anything else is 0, and
// values past the range saturate at its bounds.
std::int64_t parseCount(std::string_view text);

}  // namespace vestrane::cmd
