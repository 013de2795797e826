#pragma once

#include <atomic>
#include <exception>
#include <mutex>
#include <string_view>
#include <utility>

#include "model/result.h"

namespace nimbrel {

/// The error of every lock that a failed task held.
inline constexpr std::string_view poisoned_lock_text = "poisoned lock: another task failed inside";

/// A value behind an ordinary blocking mutex that remembers a failure inside it.
///
/// C++ mutexes carry no poisoned flag, yet a task that dies half-way through an update may
/// leave the value inconsistent. The guard notices an exception unwinding through the scope
/// that holds it and marks the value poisoned for the rest of the process; every later
/// lock() then reports the poisoning instead of handing out the value.
template <typename T>
class Guarded {
public:
    /// Exclusive access to the value; unlocks when destroyed. Movable, not copyable.
    class Guard {
    public:
        Guard(Guard&& other) noexcept
            : owner_(std::exchange(other.owner_, nullptr)), exceptions_at_lock_(other.exceptions_at_lock_) {}
        Guard& operator=(Guard&&) = delete;
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        ~Guard() { release(); }

        /// The guarded value.
        T& operator*() const { return owner_->value_; }
        T* operator->() const { return &owner_->value_; }
        T& get() const { return owner_->value_; }

        /// Unlocks before the end of the scope (an exception raised later no longer poisons).
        void unlock() { release(); }

    private:
        friend class Guarded;
        explicit Guard(Guarded* owner) : owner_(owner), exceptions_at_lock_(std::uncaught_exceptions()) {}

        void release() {
            if (owner_ == nullptr) return;
            // More exceptions in flight than when the lock was taken: this scope is being left
            // by a fault, so the value may be half-updated.
            if (std::uncaught_exceptions() > exceptions_at_lock_) {
                owner_->poisoned_.store(true, std::memory_order_release);
            }
            owner_->mutex_.unlock();
            owner_ = nullptr;
        }

        Guarded* owner_;
        int exceptions_at_lock_;
    };

    Guarded() = default;
    explicit Guarded(T value) : value_(std::move(value)) {}
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;

    /// Blocks until the lock is free. A poisoned lock is released at once and reported as the
    /// error poisoned_lock_text.
    Result<Guard> lock() {
        mutex_.lock();
        if (poisoned_.load(std::memory_order_acquire)) {
            mutex_.unlock();
            return make_error(std::string(poisoned_lock_text));
        }
        return Guard(this);
    }

    /// True once a holder of the lock has failed.
    bool poisoned() const { return poisoned_.load(std::memory_order_acquire); }

private:
    std::mutex mutex_;
    std::atomic<bool> poisoned_{false};
    T value_{};
};

}  // namespace nimbrel
