#include "task_runner.hpp"

#include <stdexcept>

namespace qc::backend {

bool TaskRunner::try_spawn(std::function<void()>&& task) {
    const std::lock_guard lock(mutex_);
    if (closed_)
        return false;
    join_finished();
    auto worker = std::make_shared<Worker>();
    worker->thread = std::thread([worker_ptr = worker.get(), work = std::move(task)]() mutable {
        work();
        // Drop what the task captured before announcing the end.
        work = nullptr;
        worker_ptr->finished.store(true, std::memory_order_release);
    });
    workers_.push_back(std::move(worker));
    return true;
}

void TaskRunner::join_finished() {
    for (auto it = workers_.begin(); it != workers_.end();) {
        if ((*it)->finished.load(std::memory_order_acquire)) {
            (*it)->thread.join();
            it = workers_.erase(it);
        } else {
            ++it;
        }
    }
}

void TaskRunner::wait_until_idle() {
    for (;;) {
        std::list<std::shared_ptr<Worker>> running;
        {
            const std::lock_guard lock(mutex_);
            running.swap(workers_);
        }
        if (running.empty())
            return;
        for (const auto& worker : running)
            worker->thread.join();
    }
}

void TaskRunner::close_and_join() {
    {
        const std::lock_guard lock(mutex_);
        closed_ = true;
    }
    wait_until_idle();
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
