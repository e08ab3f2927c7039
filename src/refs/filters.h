// The filters of a template placeholder, {{ vestrane://S/f | json }}: each
// writes a value in the form the file around it needs, so that a quote, a
// "$", a newline or a backslash in a value cannot break that file.
#pragma once

#include <optional>
#include <string_view>

#include "base/error.h"
#include "base/wipe.h"

namespace vestrane::refs {

enum class Filter {
    Json,       // a JSON string literal with its quotes; valid YAML too
    Shell,      // one POSIX shell word, single-quoted
    Base64,     // standard alphabet, padded
    UrlEncode,  // every byte but A-Z a-z 0-9 - . _ ~ percent-encoded
};

// The names, in the order messages list them.
inline constexpr std::string_view kFilterNames = "json, shell, base64, urlencode";

std::optional<Filter> filterNamed(std::string_view name);
std::string_view filterName(Filter f);

// `in` written as `f` has it, into `out` (replaced). Fails, without naming
// the value, when the value cannot be written that way: json takes only
// UTF-8, shell no NUL byte.
base::Status applyFilter(Filter f, std::string_view in, base::SecretString& out);

}  // namespace vestrane::refs
