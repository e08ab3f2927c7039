// Whole-file reads and crash-safe whole-file writes for the small state files.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "base/error.h"

namespace vestrane::base {

// The whole contents of `path`. A missing file gives an error that carries
// kNotExist; texts name the call and the path ("open <path>: ...").
Result<std::string> readFile(const std::string& path);

// Creates directory `path` and any missing parents with `mode` (the umask
// applies). Existing directories, and their permission bits, are left alone.
Status makeDirs(const std::string& path, mode_t mode);

// Replaces the contents of `path` with `data` so that a reader, or a crash,
// sees either the old file or the new one, never a truncated mix: the data
// goes to a temporary file beside the target (created 0600), is synced, and
// is renamed over the target. An existing file keeps its permission bits
// (and, where allowed, its owner); a new file gets `newFileMode` less the
// umask. When `path` is a symbolic link the file it finally points to is
// replaced and the link stays. On failure the old file is untouched and the
// temporary file is removed.
Status writeFileAtomic(const std::string& path, std::string_view data, mode_t newFileMode);

}  // namespace vestrane::base
