#include "base/signals.h"

#include <initializer_list>

namespace vestrane::base {

sigset_t terminatingSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : {SIGHUP, SIGINT, SIGQUIT, SIGABRT, SIGUSR1, SIGUSR2, SIGPIPE, SIGALRM, SIGTERM, SIGSTKFLT, SIGXCPU,
                  SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO, SIGPWR}) {
        sigaddset(&set, s);
    }
    for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) sigaddset(&set, s);
    return set;
}

TerminatingSignalsBlocked::TerminatingSignalsBlocked() {
    const sigset_t set = terminatingSignals();
    ::sigprocmask(SIG_BLOCK, &set, &m_old);
}

TerminatingSignalsBlocked::~TerminatingSignalsBlocked() { ::sigprocmask(SIG_SETMASK, &m_old, nullptr); }

}  // namespace vestrane::base
