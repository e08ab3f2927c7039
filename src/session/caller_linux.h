// What /proc tells about this process and its parent.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace vestrane::session {

// The target of the symbolic link at `linkPath` (such as /proc/self/exe),
// with the " (deleted)" the kernel appends for an unlinked executable
// removed; none when the link cannot be read.
std::optional<std::string> readExeLink(const std::string& linkPath);

// The executable of process `pid` from /proc/<pid>/exe; empty when the
// process is gone, not ours to look at, or /proc is not mounted.
std::string parentExecutable(pid_t pid);

}  // namespace vestrane::session
