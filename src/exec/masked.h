// A program run as a child whose output passes through the output mask on
// its way to ours, for `run --mask`.
#pragma once

#include "base/error.h"
#include "exec/program.h"
#include "refs/mask.h"

namespace vestrane::exec {

// Runs the program as a child with standard input inherited and its standard
// output and error passed on through `out` and `err`. SIGINT, SIGTERM,
// SIGHUP and SIGQUIT sent to this process are passed to the child. Gives the
// child's wait status, or the error of a program that could not be started
// (kNotFound, kNotRunnable).
base::Result<int> runMasked(const Program& p, refs::OutputMask out, refs::OutputMask err);

}  // namespace vestrane::exec
