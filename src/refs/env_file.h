// Env files as people write them for containers: NAME=VALUE lines with an
// optional "export ", quotes and comments. There is no interpolation: a "$"
// stays a "$", whatever quotes are around it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace vestrane::refs {

// An env file that cannot be read as one; a usage error for run.
inline constexpr base::ErrCode kBadEnvFile{"refs.bad_env_file"};

// One definition of an env file.
struct EnvDefinition {
    std::string name;
    std::string value;  // quotes taken off, escapes applied
    int line = 0;       // where the definition begins, counted from 1
};

// The definitions of `text`, in order. A UTF-8 byte order mark at the start
// is skipped. Blank lines and lines whose first non-blank is "#" are
// comments. A definition is NAME=VALUE, optionally after "export " and with
// blanks around NAME and "="; NAME follows the rule of env_name.h. VALUE:
//  - unquoted: up to the end of the line or a "#" after a blank, without the
//    blanks around it;
//  - 'single-quoted': literal, up to the next "'";
//  - "double-quoted": up to the next unescaped '"', with \n, \r, \t, \\ and
//    \" taken as escapes (a backslash before anything else stays);
// a quoted value may span lines and may be followed by blanks and a comment.
// A CR before a line feed is part of the line end. Errors carry kBadEnvFile
// and read "line N: <cause>"; they never repeat the file's text, which may
// hold secrets.
base::Result<std::vector<EnvDefinition>> parseEnvFile(std::string_view text);

}  // namespace vestrane::refs
