// The lock over state that a failed task may have left half-updated.

#include "model/guarded.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string_view>
#include <thread>

namespace nimbrel {
namespace {

constexpr std::string_view poisoned = "poisoned lock: another task failed inside";

TEST(GuardedValue, AFailureWhileHeldPoisonsForGood) {
    Guarded<int> value(1);
    {
        auto held = value.lock();
        ASSERT_TRUE(held);
        **held = 2;
    }
    EXPECT_FALSE(value.poisoned());
    try {
        auto held = value.lock();
        held->unlock();  // released before the failure: nothing to fear for the value
        throw std::runtime_error("after release");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(value.poisoned());

    std::thread failing([&] {
        try {
            auto held = value.lock();
            **held = 3;
            throw std::runtime_error("half-way");
        } catch (const std::runtime_error&) {
        }
    });
    failing.join();
    EXPECT_TRUE(value.poisoned());
    for (int i = 0; i < 2; ++i) {
        auto again = value.lock();
        ASSERT_FALSE(again);
        EXPECT_EQ(again.error(), poisoned);
        EXPECT_EQ(again.error().size(), 41u);
    }
}

TEST(GuardedValue, AFailureHandledInsideTheScopeDoesNotPoison) {
    Guarded<int> value(1);
    {
        auto held = value.lock();
        try {
            throw std::runtime_error("handled");
        } catch (const std::runtime_error&) {
        }
    }
    EXPECT_FALSE(value.poisoned());
    // A guard destroyed during unwinding that began before it was taken is not the failure.
    struct TakesLockWhileUnwinding {
        Guarded<int>& value;
        ~TakesLockWhileUnwinding() { auto held = value.lock(); }
    };
    try {
        TakesLockWhileUnwinding probe{value};
        throw std::runtime_error("unrelated");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(value.poisoned());
}

}  // namespace
}  // namespace nimbrel
