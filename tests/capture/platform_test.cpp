#include <gtest/gtest.h>

#include "capture/capture_fixture.h"
#include "platform/child_process.h"
#include "platform/runtime.h"
#include "support/proxy_fixture.h"

namespace nimbrel::capture::testing {
namespace {

Result<int> run(std::string program, std::vector<std::string> arguments) {
    return nimbrel::testing::run_on_runtime(platform::system_child_processes().run(
        platform::Runtime::shared(), std::move(program), std::move(arguments)));
}

TEST(ChildProcess, ExitCodesAndStartFailures) {
    auto zero = run("true", {});
    ASSERT_TRUE(zero) << zero.error();
    EXPECT_EQ(*zero, 0);
    auto seven = run("sh", {"-c", "exit 7"});
    ASSERT_TRUE(seven);
    EXPECT_EQ(*seven, 7);
    // Each argument reaches the child whole: no shell splits or expands it.
    auto exact = run("sh", {"-c", "test \"$1\" = 'a b;$HOME*' && test $# = 1", "sh", "a b;$HOME*"});
    ASSERT_TRUE(exact);
    EXPECT_EQ(*exact, 0);
    auto killed = run("sh", {"-c", "kill -9 $$"});
    ASSERT_TRUE(killed);
    EXPECT_EQ(*killed, 128 + 9);
    auto missing = run("nimbrel-no-such-program", {});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

TEST(ChildProcess, WaitingDoesNotHoldTheWorkers) {
    std::vector<std::future<Result<int>>> sleepers;
    auto& runtime = platform::Runtime::shared();
    for (std::size_t i = 0; i < runtime.worker_count() + 2; ++i) {
        sleepers.push_back(std::async(std::launch::async, [] { return run("sleep", {"1"}); }));
    }
    // While every worker would be taken by a blocking wait, a quick child still finishes.
    auto quick = run("true", {});
    ASSERT_TRUE(quick);
    for (auto& sleeper : sleepers) {
        auto done = sleeper.get();
        ASSERT_TRUE(done);
        EXPECT_EQ(*done, 0);
    }
}

}  // namespace
}  // namespace nimbrel::capture::testing
