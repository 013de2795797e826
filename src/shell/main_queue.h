#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <vector>

namespace nimbrel::shell {

/// The one road from any thread to the main thread: work posted here runs on the main thread,
/// in the order it was posted. Posting never waits for the main thread (the lock is held only to
/// append or to swap the list out), so a capture worker can never stall behind the window.
class MainQueue {
public:
    using Task = std::function<void()>;
    /// Asks the main loop to call drain() soon; must itself be callable from any thread.
    using Wake = std::function<void()>;
    /// Runs on the main thread after each drain, e.g. to flush batched page scripts.
    using AfterDrain = std::function<void()>;

    explicit MainQueue(Wake wake) : wake_(std::move(wake)) {}
    MainQueue(const MainQueue&) = delete;
    MainQueue& operator=(const MainQueue&) = delete;

    /// Appends a task; wakes the main loop when it is not already due to drain.
    void post(Task task);

    /// Runs every task posted so far, in order; tasks posted meanwhile (also by these tasks)
    /// wait for the next drain. Returns how many ran. Main thread only.
    std::size_t drain();

    /// The wake-up the last post asked for could not be arranged: the next post asks again.
    /// Any thread.
    void wake_lost();

    /// Hook called after each drain that ran at least one task.
    void set_after_drain(AfterDrain hook) { after_drain_ = std::move(hook); }

    /// Tasks posted and not yet drained.
    std::size_t pending() const;

private:
    Wake wake_;
    AfterDrain after_drain_;
    mutable std::mutex mutex_;
    std::vector<Task> tasks_;
    bool wake_due_ = false;
};

}  // namespace nimbrel::shell
