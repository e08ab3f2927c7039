#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace vestrane::base {

enum class Base64Alphabet { Standard, UrlSafe };
enum class Base64Padding { With, Without };

std::string base64Encode(std::string_view bytes, Base64Alphabet alphabet = Base64Alphabet::Standard,
                         Base64Padding padding = Base64Padding::With);

// Strict decoding of the standard alphabet with "=" padding required.
// Carriage returns and line feeds anywhere are skipped; any other byte
// outside the alphabet, or misplaced padding, fails with a message that
// names its offset.
Result<std::string> base64DecodeStd(std::string_view text);

}  // namespace vestrane::base
