// Home directory and lexical path handling for the files under ~/.vestrane.
#pragma once

#include <sys/types.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vestrane::base {

// The value of HOME. Fails when it is unset or empty, since falling back to
// the password database would put the files somewhere the user did not ask for.
Result<std::string> homeDir();

// `~/.vestrane/<name>`, the place of the program's state files; fails
// like homeDir, with "resolve home directory: " in front.
Result<std::string> stateFilePath(std::string_view name);

// The effective user id, asked of the system once: the program never
// changes it, and the state files and the app's socket are checked against it.
uid_t effectiveUid();

// The target of the symbolic link at `path`, whatever its length; none when
// it cannot be read (errno tells why).
std::optional<std::string> readLink(const std::string& path);

// The shortest lexically equivalent path: runs of slashes become one, "."
// elements go, ".." removes the element before it (and is dropped at the
// root), and a trailing slash goes. An empty result is ".".
std::string cleanPath(std::string_view path);

// The non-empty `parts` joined with "/" and cleaned; empty when all are empty.
std::string joinPath(std::initializer_list<std::string_view> parts);

// The directory part of `path`, cleaned: everything before the last "/".
std::string dirName(std::string_view path);

// The last element of `path`: everything after the last "/".
std::string baseName(std::string_view path);

}  // namespace vestrane::base
