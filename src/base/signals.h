// The signals that end a process when nobody handles them, and that another
// process sends rather than a fault of our own raises.
#pragma once

#include <signal.h>

namespace vestrane::base {

// SIGHUP, SIGINT, SIGQUIT, SIGABRT, SIGUSR1, SIGUSR2, SIGPIPE, SIGALRM,
// SIGTERM, SIGSTKFLT, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO, SIGPWR and
// the real-time signals. Left out are the signals of a fault (SIGSEGV,
// SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGSYS), which must still end this
// process when its own code faults, and SIGKILL, which nothing can hold.
sigset_t terminatingSignals();

// Holds the terminating signals back while it lives; those that arrive
// meanwhile are delivered when it ends.
class TerminatingSignalsBlocked {
public:
    TerminatingSignalsBlocked();
    ~TerminatingSignalsBlocked();
    TerminatingSignalsBlocked(const TerminatingSignalsBlocked&) = delete;
    TerminatingSignalsBlocked& operator=(const TerminatingSignalsBlocked&) = delete;

private:
    sigset_t m_old;
};

}  // namespace vestrane::base
