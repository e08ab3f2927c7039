// Whole-file reads and crash-safe whole-file writes for the small state files.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vestrane::base {

// The whole contents of `path`. A missing file gives an error that carries
// kNotExist; texts name the call and the path ("open <path>: ..."). More
// than `limit` bytes fail as readAll has it (kTooLarge).
Result<std::string> readFile(const std::string& path, std::size_t limit = SIZE_MAX);

// A state file may hold the agent secret or say where it goes, so it is only
// read or replaced when it is ours: the file (after a symbolic link) and each
// directory that holds it are owned by the effective user or root and not
// writable by group or others, and the file is a regular file of at most
// this size. Checks are made on open descriptors, so that they cannot be
// raced, and special files are opened without blocking.
inline constexpr std::size_t kMaxStateFileSize = 64 * 1024;

enum class FileTrust {
    Any,      // any file the program chooses
    Private,  // a state file, checked as above
    // The output file of a command (-o FILE), which may receive a secret: a
    // symbolic link is followed only when it is the user's or root's, or does
    // not sit in a directory that others can write to (where another user
    // could have planted it); the file finally named must be a regular file
    // or not exist yet; and a name for an open descriptor (/dev/stdout,
    // /proc/self/fd/N) is no file at all. Refusals carry kUnsafeTarget.
    Output,
};

// A write refused because of where it would land.
inline constexpr ErrCode kUnsafeTarget{"unsafe_target"};

// The contents of the state file at `path`; failures name the path and the
// reason ("<path> is writable by others"). A missing file or directory
// carries kNotExist.
Result<std::string> readStateFile(const std::string& path);

// Creates directory `path` and any missing parents with `mode` (the umask
// applies). Existing directories, and their permission bits, are left alone.
Status makeDirs(const std::string& path, mode_t mode);

// What an atomic write does with a file that is already at the path.
enum class Existing {
    KeepMode,  // replaced; it keeps its permission bits (and, where allowed, its owner)
    NewMode,   // replaced; it gets the bits of a new file, for output that must stay private
    Refuse,    // kept: the write fails with kExist, also when the file appears meanwhile
};

// Checks `path` as writeFileAtomic does with FileTrust::Output and `existing`
// before it writes, so that a command can refuse before it asks for a value.
Status checkOutputTarget(const std::string& path, Existing existing);

// Replaces the contents of `path` with `data` so that a reader, or a crash,
// sees either the old file or the new one, never a truncated mix: the data
// goes to a temporary file beside the target (created 0600), is synced, and
// is renamed over the target. An existing file is treated as `existing`
// says; a new file gets `newFileMode` less the umask. When `path` is a
// symbolic link the file it finally points to is replaced and the link stays
// (with Existing::Refuse any link, even a dangling one, is an existing file).
// On failure the old file is untouched and the temporary file is removed.
// Signals that would end the process wait while the temporary file exists
// (base/signals.h), and temporary files of ours that a crash left are
// removed. With FileTrust::Private the directory and an existing file are
// checked as for readStateFile; with FileTrust::Output, as said there.
Status writeFileAtomic(const std::string& path, std::string_view data, mode_t newFileMode,
                       FileTrust trust = FileTrust::Any, Existing existing = Existing::KeepMode);

}  // namespace vestrane::base
