// Cancellation and progress plumbing shared by every long-running engine operation.
#pragma once

#include <atomic>
#include <functional>
#include <memory>

namespace qc {

// A shared flag made for one job: set from any thread, never cleared. Copies share the flag.
class CancelFlag {
public:
    CancelFlag() : flag_(std::make_shared<std::atomic<bool>>(false)) {}
    void set() const { flag_->store(true, std::memory_order_relaxed); }
    bool is_set() const { return flag_->load(std::memory_order_relaxed); }

private:
    std::shared_ptr<std::atomic<bool>> flag_;
};

// Receives one progress value at a time on the working thread. A sink that cannot deliver a
// message sets the job's CancelFlag itself; the call never fails the work.
template <class T> using ProgressSink = std::function<void(const T&)>;

} // namespace qc
