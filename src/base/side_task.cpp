#include "base/side_task.h"

#include <signal.h>

#include <utility>

namespace vestrane::base {

SideTask::SideTask(std::function<void()> work) : m_work(std::move(work)) {
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return;
    // A new thread starts where the scheduler finds room, which for a short
    // job is often the caller's own processor, taking turns with the caller
    // while another one idles. Start it on another; it may move as any
    // thread once running.
    if (sched_getaffinity(0, sizeof m_allowed, &m_allowed) == 0 && CPU_COUNT(&m_allowed) > 1) {
        cpu_set_t others = m_allowed;
        if (const int here = sched_getcpu(); here >= 0 && here < CPU_SETSIZE) CPU_CLR(here, &others);
        m_placed = CPU_COUNT(&others) > 0 && pthread_attr_setaffinity_np(&attr, sizeof others, &others) == 0;
    }
    sigset_t all;
    sigset_t old;
    sigfillset(&all);
    // The new thread inherits the mask in force when it is made.
    pthread_sigmask(SIG_SETMASK, &all, &old);
    m_started = pthread_create(&m_thread, &attr, &SideTask::run, this) == 0;
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    pthread_attr_destroy(&attr);
}

SideTask::~SideTask() {
    try {
        wait();
    } catch (...) {
    }
}

void* SideTask::run(void* self) {
    auto* task = static_cast<SideTask*>(self);
    if (task->m_placed) sched_setaffinity(0, sizeof task->m_allowed, &task->m_allowed);
    try {
        task->m_work();
    } catch (...) {
        task->m_error = std::current_exception();
    }
    return nullptr;
}

void SideTask::wait() {
    if (m_started) {
        pthread_join(m_thread, nullptr);
        m_started = false;
        m_work = nullptr;
    } else if (m_work) {
        std::exchange(m_work, nullptr)();
    }
}

void SideTask::join() {
    wait();
    if (m_error) std::rethrow_exception(std::exchange(m_error, nullptr));
}

}  // namespace vestrane::base
