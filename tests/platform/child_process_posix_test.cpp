// Child processes on POSIX systems: exit codes and signals, arguments passed whole, and
// waits that leave the runtime's workers free.
#ifndef _WIN32

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "platform/child_process.h"
#include "platform/runtime.h"
#include "support/run_on_runtime.h"

namespace nimbrel::platform {
namespace {

Result<int> run(std::string program, std::vector<std::string> arguments) {
    return nimbrel::testing::run_on_runtime(
        system_child_processes().run(Runtime::shared(), std::move(program), std::move(arguments)));
}

TEST(PosixChildProcess, ExitCodesAndStartFailures) {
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

TEST(PosixChildProcess, WaitingDoesNotHoldTheWorkers) {
    std::vector<std::future<Result<int>>> sleepers;
    auto& runtime = Runtime::shared();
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
}  // namespace nimbrel::platform

#else  // _WIN32

#include <gtest/gtest.h>

// The same checks on Windows' own terms are in the files named in the reason.
namespace {
TEST(PosixChildProcess, ExitCodesAndStartFailures) {
    GTEST_SKIP() << "fork/exec, signals and POSIX exit statuses; Windows: child_process_test.cpp";
}
TEST(PosixChildProcess, WaitingDoesNotHoldTheWorkers) {
    GTEST_SKIP() << "fork/exec, signals and POSIX exit statuses; Windows: child_process_test.cpp";
}
}  // namespace

#endif  // _WIN32
