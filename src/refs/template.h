// The template filler: {{ vestrane://SECRET/FIELD }} placeholders replaced
// by values, every other byte copied as it is. There is no other template
// language: braces around anything that is not a reference stay text.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/wipe.h"
#include "refs/reference.h"

namespace vestrane::refs {

struct Placeholder {
    std::size_t begin = 0;  // of "{{" in the template
    std::size_t end = 0;    // just past "}}"
};

struct Template {
    std::vector<Placeholder> placeholders;
    std::vector<Reference> refs;  // one per placeholder, in order
};

// Finds the placeholders of `text`: "{{", optional spaces or tabs, a
// reference, optional spaces or tabs, "}}", taking the innermost "{{" before
// each "}}". Content that starts like a reference ("vestrane:") must be a
// valid one: otherwise the error names the line and the reference
// (kBadReference).
base::Result<Template> parseTemplate(std::string_view text);

// `text` with each placeholder of `t` replaced by the value at its index.
// The result is built in place in `out`, sized once, so that no copy of a
// value is left behind in a released buffer.
void fillTemplate(std::string_view text, const Template& t, std::span<const base::SecretString> values,
                  base::SecretString& out);

}  // namespace vestrane::refs
