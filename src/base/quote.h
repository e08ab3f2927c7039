#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vestrane::base {

// True for the code points that quoting leaves as they are: letters, marks,
// numbers, punctuation, symbols and the ASCII space.
bool isPrintable(std::uint32_t cp);

// `s` in double quotes, with quotes and backslashes escaped and control or
// non-printable characters written as escapes (\n, \x1b, \u200b, ...).
// Printable non-ASCII characters stay as they are.
std::string quote(std::string_view s);

}  // namespace vestrane::base
