// A share of one large job done on a second thread while the caller does
// its own share. Only for work big enough to be worth a thread: starting one
// costs tens of microseconds.
#pragma once

#include <pthread.h>
#include <sched.h>

#include <exception>
#include <functional>

namespace vestrane::base {

class SideTask {
public:
    // Starts `work` on a thread of its own, with every signal blocked there
    // so that signals keep reaching the main thread as they would without
    // it. Where no thread can be had, `work` runs in join() instead.
    explicit SideTask(std::function<void()> work);
    // Waits for the work; what it threw is lost (call join() to see it).
    ~SideTask();
    SideTask(const SideTask&) = delete;
    SideTask& operator=(const SideTask&) = delete;

    // Waits for the work to end (or does it, see above) and throws what it threw.
    void join();

private:
    static void* run(void* self);
    void wait();

    std::function<void()> m_work;
    pthread_t m_thread{};
    bool m_started = false;
    // The processors the program may use, which the thread takes back once
    // it has started on one other than the caller's.
    cpu_set_t m_allowed{};
    bool m_placed = false;
    std::exception_ptr m_error;
};

}  // namespace vestrane::base
