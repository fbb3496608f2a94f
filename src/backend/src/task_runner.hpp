#pragma once
// The back end's run time: every task command and every media answer runs on a thread of its
// own, and each command's file work on one more thread that the command waits for. Threads are
// joined, never detached: a finished one is joined by the next spawn, the rest by
// wait_until_idle or close_and_join, so none outlives the runner.

#include <atomic>
#include <exception>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>

#include "qc/expected.hpp"

namespace qc::backend {

class TaskRunner {
public:
    TaskRunner() = default;
    ~TaskRunner() { close_and_join(); }
    TaskRunner(const TaskRunner&) = delete;
    TaskRunner& operator=(const TaskRunner&) = delete;

    // Starts `task` on a thread of its own. Once the runner is closed it refuses: answers false
    // and leaves `task` untouched, so that the caller can still answer through it.
    bool try_spawn(std::function<void()>&& task);

    // Waits for every task started so far, and for those they start meanwhile.
    void wait_until_idle();

    // Refuses new tasks from now on and waits for every running one.
    void close_and_join();

private:
    struct Worker {
        std::thread thread;
        std::atomic<bool> finished{false};
    };
    void join_finished(); // with mutex_ held

    std::mutex mutex_;
    bool closed_ = false;
    std::list<std::shared_ptr<Worker>> workers_;
};

// What an exception that escaped a piece of work said.
std::string describe_exception(std::exception_ptr error);

// Runs `work` on a blocking thread of its own and waits for it. The work stopping abnormally (an
// exception escaping it) is the error, with its description.
template <class Work>
auto run_blocking(Work&& work) -> qc::expected<std::invoke_result_t<Work&>, std::string> {
    using T = std::invoke_result_t<Work&>;
    std::optional<T> value;
    std::exception_ptr error;
    std::thread thread([&] {
        try {
            value.emplace(work());
        } catch (...) {
            error = std::current_exception();
        }
    });
    thread.join();
    if (!value)
        return qc::unexpected(describe_exception(error));
    return std::move(*value);
}

} // namespace qc::backend
