#pragma once
// The back end's run time: a fixed pool of threads, made when the pool is made, that runs
// queued tasks in the order they came. Each task command runs as one task and does its file
// work on that same thread, so a command never needs a thread of its own; media answers run
// on a pool of their own, so that a long scan never holds up the player.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "qc/expected.hpp"

namespace qc::backend {

class TaskRunner {
public:
    // Starts `threads` threads at once. When the system makes fewer, the pool runs on those;
    // when it makes none, every task is refused.
    explicit TaskRunner(std::size_t threads);
    ~TaskRunner() { close_and_join(); }
    TaskRunner(const TaskRunner&) = delete;
    TaskRunner& operator=(const TaskRunner&) = delete;

    // Queues `task`. A closed pool, a pool without threads or a queue that cannot grow
    // refuses: answers false and leaves `task` untouched, so that the caller can still answer
    // through what it holds. Never throws.
    bool try_submit(std::function<void()>&& task) noexcept;

    // Waits until every task queued so far, and those they queue meanwhile, has ended.
    void wait_until_idle();

    // Refuses new tasks from now on, lets the queued ones run, and ends the threads.
    void close_and_join();

private:
    void work();

    std::mutex mutex_;
    std::condition_variable wake_; // a task was queued, or the pool closes
    std::condition_variable idle_; // the last busy task ended
    std::deque<std::function<void()>> queue_;
    std::size_t busy_ = 0; // queued or running
    bool closed_ = false;
    std::size_t started_ = 0; // set once, before any task
    std::vector<std::thread> threads_;
};

// What an exception that escaped a piece of work said.
std::string describe_exception(std::exception_ptr error);

// Runs a command's file work on the calling thread (a pool thread, which may block). The work
// stopping abnormally (an exception escaping it) is the error, with its description.
template <class Work>
auto run_blocking(Work&& work) -> qc::expected<std::invoke_result_t<Work&>, std::string> {
    using T = std::invoke_result_t<Work&>;
    std::optional<T> value;
    std::exception_ptr error;
    try {
        value.emplace(work());
    } catch (...) {
        error = std::current_exception();
    }
    if (!value)
        return qc::unexpected(describe_exception(error));
    return std::move(*value);
}

} // namespace qc::backend
