// A program run as a child whose output is kept rather than passed on: for
// callers that report the output in a message (the agent tool server). No
// shell, no standard input, its own process group, nothing of ours open in
// it, the output masked and cut to a size, a time limit and a way to stop it.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "base/error.h"
#include "exec/program.h"
#include "refs/mask.h"

namespace vestrane::exec {

struct CaptureOptions {
    std::chrono::milliseconds timeout{120000};
    // Kept of each stream, after masking; the rest is read and dropped.
    std::size_t maxOutputBytes = 64 * 1024;
    std::string cwd;  // empty: this process's working directory
    // Becomes readable when the run is to stop (an eventfd or a pipe); -1
    // for none. It is polled, never read.
    int cancelFd = -1;
    // From SIGTERM to the group until SIGKILL.
    std::chrono::milliseconds killGrace{2000};
};

struct Captured {
    std::optional<int> exitCode;  // none when a signal ended the program
    int signal = 0;               // the signal that ended it, or 0
    bool timedOut = false;
    bool canceled = false;
    std::string out;  // masked, valid UTF-8 (bad bytes as U+FFFD), at most maxOutputBytes
    std::string err;
    bool truncated = false;  // either stream was cut
};

// "SIGTERM" for 15; "SIG" and the number for one without a name.
std::string signalName(int sig);

// Runs `p` with standard input from /dev/null and standard output and error
// read through `outMask` and `errMask`. On timeout or cancellation the
// group gets SIGTERM, then SIGKILL after `killGrace` (at once once the
// program itself has ended); the child is always waited for. A program that
// cannot be started, or a working directory it cannot enter, is an error
// (kNotFound, kNotRunnable).
base::Result<Captured> runCaptured(const Program& p, const CaptureOptions& opts, refs::OutputMask outMask,
                                   refs::OutputMask errMask);

// The longest start of `text` of at most `max` bytes that ends on a
// character boundary of valid UTF-8, every invalid byte of `text` first
// turned into U+FFFD; `cut` tells whether anything was left out.
std::string validUtf8Prefix(std::string_view text, std::size_t max, bool& cut);

}  // namespace vestrane::exec
