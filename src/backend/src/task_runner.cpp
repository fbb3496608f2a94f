#include "task_runner.hpp"

#include <system_error>

namespace qc::backend {

TaskRunner::TaskRunner(std::size_t threads) {
    threads_.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i) {
        try {
            threads_.emplace_back([this] { work(); });
        } catch (const std::system_error&) {
            break; // run on the threads the system gave
        }
    }
    started_ = threads_.size();
}

bool TaskRunner::try_submit(std::function<void()>&& task) noexcept {
    {
        const std::lock_guard lock(mutex_);
        if (closed_ || started_ == 0)
            return false;
        try {
            queue_.push_back(std::move(task));
        } catch (...) {
            return false; // push_back leaves the task as it was when it fails
        }
        ++busy_;
    }
    wake_.notify_one();
    return true;
}

void TaskRunner::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return closed_ || !queue_.empty(); });
        if (queue_.empty())
            return; // closed, and nothing left to run
        std::function<void()> task = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        try {
            task();
        } catch (...) {
            // Tasks answer their own failures; one that still throws must not end the pool.
        }
        // Drop what the task captured before counting it as ended.
        task = nullptr;
        lock.lock();
        if (--busy_ == 0)
            idle_.notify_all();
    }
}

void TaskRunner::wait_until_idle() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return busy_ == 0; });
}

void TaskRunner::close_and_join() {
    std::vector<std::thread> threads;
    {
        const std::lock_guard lock(mutex_);
        closed_ = true;
        threads.swap(threads_);
    }
    wake_.notify_all();
    for (std::thread& thread : threads)
        thread.join();
}

std::string describe_exception(std::exception_ptr error) {
    if (!error)
        return "the work ended without a result";
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "an unknown failure";
    }
}

} // namespace qc::backend
