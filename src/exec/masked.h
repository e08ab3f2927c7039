// A program run as a child whose output passes through the output mask on
// its way to ours, for `run --mask`, behaving as far as it can as the
// program would without us in between:
// - when our standard output is a terminal, the program runs on a new
//   pseudo-terminal (its standard output, its standard error when that is
//   the same terminal, and its standard input when that is a terminal), and
//   ours is in raw mode meanwhile, so that keys, Ctrl-C and Ctrl-Z included,
//   reach the program's terminal, which acts on them as ours would have;
// - otherwise its output goes through pipes, one for both streams when ours
//   reach the same file, so that their order is kept;
// - it runs in a process group of its own, which gets our terminal while it
//   runs in the foreground: a signal that the terminal or anyone sends to
//   our group reaches it exactly once, passed on by us;
// - every signal sent to us that would end a process is passed on to it, and
//   we end only after it; when it is stopped from its terminal (Ctrl-Z), we
//   stop too, and continue it when we are continued.
#pragma once

#include <optional>
#include <vector>

#include "base/error.h"
#include "exec/program.h"
#include "refs/mask.h"

namespace vestrane::exec {

struct MaskedRun {
    int status = 0;  // the program's wait status
    // A write to our output that failed for another reason than a reader
    // that went away; the program then met a closed pipe in its place.
    std::optional<base::Error> outputError;
};

// Runs the program as said above, with `secrets` masked in its output.
// Fails when it could not be started (kNotFound, kNotRunnable).
base::Result<MaskedRun> runMasked(const Program& p, const std::vector<refs::OutputMask::Secret>& secrets);

// Ends this process by signal `sig`, as the program ended: its default
// action restored and nothing holding it back. Core files stay off.
[[noreturn]] void endBySignal(int sig);

}  // namespace vestrane::exec
