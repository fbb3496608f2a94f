/*
 * Checks the task runner's contract: queued work runs on the runner's threads, closing drains the
 * queue, and a refused task stays usable by its caller.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "task_runner.hpp"

namespace qc::backend {
namespace {

TEST(TaskRunner, RunsQueuedTasksOnItsOwnThreadsAndFinishesThemWhenClosed) {
    TaskRunner runner(2);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::mutex mutex;
    std::vector<std::thread::id> ran_on;
    std::atomic<int> done{0};
    // More tasks than threads: two block, the rest wait in the queue.
    for (int i = 0; i < 6; ++i) {
        // Each task copies the shared future, while the other captures are references to locals
        // that outlive the wait below.
        ASSERT_TRUE(runner.try_submit([&, released] {
            released.wait();
            const std::lock_guard lock(mutex);
            ran_on.push_back(std::this_thread::get_id());
            ++done;
        }));
    }
    // Holds whatever the scheduling, since no task can pass its wait before the release.
    EXPECT_EQ(done, 0);
    release.set_value();
    runner.wait_until_idle();
    EXPECT_EQ(done, 6);
    for (const auto& id : ran_on)
        EXPECT_NE(id, std::this_thread::get_id());

    // Queued before closing: still run. After closing: refused, and the task is left intact.
    ASSERT_TRUE(runner.try_submit([&] { ++done; }));
    runner.close_and_join();
    EXPECT_EQ(done, 7);
    bool answered = false;
    std::function<void()> late = [&answered] { answered = true; };
    // std::move is only a cast, so a refusing runner can leave the function unmoved; calling it
    // afterwards proves that a caller could still answer its command.
    EXPECT_FALSE(runner.try_submit(std::move(late)));
    ASSERT_TRUE(late);
    late();
    EXPECT_TRUE(answered);
}

TEST(TaskRunner, WithoutThreadsRefusesEveryTask) {
    TaskRunner runner(0);
    std::function<void()> task = [] {};
    EXPECT_FALSE(runner.try_submit(std::move(task)));
    EXPECT_TRUE(task);
    runner.wait_until_idle();
}

} // namespace
} // namespace qc::backend
