#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>

#include <stdexcept>

#include "base/side_task.h"

using vestrane::base::SideTask;

// The work runs beside the caller, on a thread that takes no signals, and
// join() waits for it.
TEST(SideTask, RunsBesideTheCallerWithSignalsBlocked) {
    pthread_t worker{};
    bool allBlocked = false;
    int done = 0;
    SideTask task([&] {
        worker = pthread_self();
        sigset_t mask;
        pthread_sigmask(SIG_SETMASK, nullptr, &mask);
        allBlocked = sigismember(&mask, SIGINT) == 1 && sigismember(&mask, SIGTERM) == 1;
        done = 1;
    });
    task.join();
    EXPECT_EQ(done, 1);
    EXPECT_FALSE(pthread_equal(worker, pthread_self()));
    EXPECT_TRUE(allBlocked);
    // The caller's own mask is as it was.
    sigset_t mine;
    pthread_sigmask(SIG_SETMASK, nullptr, &mine);
    EXPECT_EQ(sigismember(&mine, SIGINT), 0);
}

TEST(SideTask, JoinThrowsWhatTheWorkThrew) {
    SideTask task([] { throw std::runtime_error("out of room"); });
    EXPECT_THROW(task.join(), std::runtime_error);
    EXPECT_NO_THROW(task.join());  // once
}
