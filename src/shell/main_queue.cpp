#include "shell/main_queue.h"

#include <exception>

#include "platform/diagnostics.h"

namespace nimbrel::shell {

void MainQueue::post(Task task) {
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
        if (!wake_due_) {
            wake_due_ = true;
            wake = true;
        }
    }
    // One wake-up per batch: a burst of events costs the main loop a single idle callback.
    if (wake) wake_();
}

std::size_t MainQueue::drain() {
    std::vector<Task> batch;
    {
        std::lock_guard lock(mutex_);
        batch.swap(tasks_);
        wake_due_ = false;
    }
    for (auto& task : batch) {
        // A fault in one task (a reply that cannot be serialised, say) must not drop the rest.
        try {
            task();
        } catch (const std::exception& error) {
            platform::write_diagnostic_line("main-thread task failed: ", error.what());
        } catch (...) {
            platform::write_diagnostic_line("main-thread task failed");
        }
    }
    if (!batch.empty() && after_drain_) after_drain_();
    return batch.size();
}

void MainQueue::wake_lost() {
    std::lock_guard lock(mutex_);
    wake_due_ = false;
}

std::size_t MainQueue::pending() const {
    std::lock_guard lock(mutex_);
    return tasks_.size();
}

}  // namespace nimbrel::shell
