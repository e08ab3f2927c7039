// Starting the program of `run`: found on PATH as execvp finds it, but never
// through a shell, and either in place of this process or as a child whose
// output passes through the mask.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cmd/cmd.h"
#include "refs/mask.h"

namespace vestrane::cmd {

struct Program {
    std::string name;                     // as given on the command line
    std::vector<std::string> candidates;  // the paths to try, in order
    std::vector<char*> argv;              // null-terminated
    std::vector<char*> envp;              // null-terminated
};

// The paths to try for `name`: `name` itself when it holds a "/", otherwise
// `name` in each directory of `searchPath` (an empty entry is the working
// directory; no search path is "/bin:/usr/bin", as for execvp).
std::vector<std::string> candidatePaths(std::string_view name, const char* searchPath);

// Replaces this process with the program. Returns only when that fails,
// after printing why: 127 when it was not found, 126 when it was found but
// cannot be run.
ExitCode execProgram(const Program& p);

// Runs the program as a child with standard input inherited and its standard
// output and error passed on through `out` and `err`. SIGINT, SIGTERM,
// SIGHUP and SIGQUIT sent to this process are passed to the child. Returns
// the child's exit status, 128 plus the signal number when a signal ended
// it, or 127 or 126 as execProgram when it could not be started.
ExitCode runMasked(const Program& p, refs::OutputMask out, refs::OutputMask err);

}  // namespace vestrane::cmd
