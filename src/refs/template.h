// The template filler: {{ vestrane://SECRET/FIELD }} placeholders replaced
// by values, every other byte copied as it is. There is no other template
// language: braces around anything that is not a reference stay text, and
// the only thing a placeholder holds besides its reference is a chain of
// filters (filters.h): {{ vestrane://S/f | json }}.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/wipe.h"
#include "refs/filters.h"
#include "refs/reference.h"

namespace vestrane::refs {

// A template that cannot be read: a placeholder not closed, an unknown
// filter. (A reference that cannot be read carries kBadReference.)
inline constexpr base::ErrCode kBadTemplate{"refs.bad_template"};

struct Placeholder {
    std::size_t begin = 0;  // of "{{" in the template
    std::size_t end = 0;    // just past "}}"
    int line = 0;           // of "{{", counted from 1
    std::vector<Filter> filters;  // applied left to right
};

struct Template {
    std::vector<Placeholder> placeholders;
    std::vector<Reference> refs;  // one per placeholder, in order
};

// Finds the placeholders of `text`. A placeholder is "{{", optional spaces
// or tabs, then text that starts like a reference ("vestrane:"), which runs
// to the next "}}" on the same line: the reference, then optionally "|" and
// a filter name, any number of times, with spaces or tabs around each. A
// "|" inside a reference is written %7C. Where "{{" stands several times
// before a reference ("{{{ vestrane://s/f }}}"), the last one counts.
// Errors name the line: a reference that cannot be read (kBadReference); a
// placeholder not closed before the line ends, before the text ends, or
// before a single "}" or another "{{", and an unknown filter (kBadTemplate).
base::Result<Template> parseTemplate(std::string_view text);

// `text` with each placeholder of `t` replaced by the value at its index,
// passed through the placeholder's filters. The result is built in place in
// `out`, sized once, so that no copy of a value is left behind in a released
// buffer. Fails, naming the line and the filter, when a filter cannot write
// a value; `out` is then empty.
base::Status fillTemplate(std::string_view text, const Template& t, std::span<const base::SecretString> values,
                          base::SecretString& out);

}  // namespace vestrane::refs
