#include "platform/child_process.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <future>

#include "capture/certutil.h"
#include "platform/path_text.h"
#include "platform/runtime.h"
#include "support/os_failure.h"
#include "support/scratch.h"

namespace nimbrel::platform {
namespace {

using namespace nimbrel::platform::testing;
using namespace nimbrel::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Bounds every wait so that a hang fails the test instead of stopping the run.
constexpr auto no_hang = 60s;

// The stand-in certutil is built beside the test program on Windows, which CreateProcessW
// searches before the system folder (that holds Wine's own do-nothing certutil); elsewhere
// its folder is put on PATH.

// use_future needs a default-constructible result.
template <typename T>
boost::asio::awaitable<std::optional<T>> optional_result(boost::asio::awaitable<T> task) {
    co_return co_await std::move(task);
}

template <typename T>
T run_to_end(Runtime& runtime, boost::asio::awaitable<T> task) {
    auto done =
        boost::asio::co_spawn(runtime.executor(), optional_result(std::move(task)), boost::asio::use_future);
    if (done.wait_for(no_hang) != std::future_status::ready)
        throw std::runtime_error("the child never ended");
    return *done.get();
}

/// The stand-in certutil's switches: what it records and how it exits.
class ChildProcess : public ScratchTest {
protected:
    fs::path log() const { return scratch() / "arguments"; }

    std::vector<std::string> recorded_arguments() const {
        std::vector<std::string> arguments;
        std::string bytes = read_bytes(log());
        std::size_t start = 0;
        for (std::size_t end; (end = bytes.find('\0', start)) != std::string::npos; start = end + 1) {
            arguments.push_back(bytes.substr(start, end - start));
        }
        return arguments;
    }

    Runtime runtime_{2, 4};
    ScopedEnv log_{"NIMBREL_FAKE_CERTUTIL_LOG", path_to_utf8(log())};
#ifndef _WIN32
    ScopedEnv path_{"PATH", NIMBREL_FAKE_CERTUTIL_DIR};
#endif
};

TEST_F(ChildProcess, EachArgumentArrivesWhole) {
    const std::vector<std::string> arguments = {
        "-user",     "",           "two words", "tab\there", "say \"hi\"",
        "C:\\a b\\", "C:\\x\\y\\", "a\\\\\"b",  "证书 路径", "*?&|<>%PATH%$HOME",
    };
    auto exit_code = run_to_end(runtime_, system_child_processes().run(runtime_, "certutil", arguments));
    ASSERT_TRUE(exit_code) << exit_code.error();
    EXPECT_EQ(*exit_code, 0);
    EXPECT_EQ(recorded_arguments(), arguments);
}

TEST_F(ChildProcess, ExitCodeIsReturned) {
    ScopedEnv code("NIMBREL_FAKE_CERTUTIL_EXIT", "7");
    auto exit_code = run_to_end(runtime_, system_child_processes().run(runtime_, "certutil", {}));
    ASSERT_TRUE(exit_code) << exit_code.error();
    EXPECT_EQ(*exit_code, 7);
}

TEST_F(ChildProcess, AProgramThatCannotStartGivesTheSystemsError) {
    auto missing =
        run_to_end(runtime_, system_child_processes().run(runtime_, "nimbrel-no-such-program", {}));
    ASSERT_FALSE(missing);
    EXPECT_TRUE(is_os_failure(missing.error(), "", no_such_file));
}

TEST_F(ChildProcess, WaitingLeavesTheWorkersFree) {
    ScopedEnv slow("NIMBREL_FAKE_CERTUTIL_SLEEP_MS", "2000");
    Runtime runtime(1, 4);
    std::vector<std::future<std::optional<Result<int>>>> sleepers;
    for (int i = 0; i < 3; ++i) {
        sleepers.push_back(boost::asio::co_spawn(
            runtime.executor(), optional_result(system_child_processes().run(runtime, "certutil", {})),
            boost::asio::use_future));
    }
    // The one worker still runs other work while three children are awaited.
    std::promise<void> ran;
    boost::asio::post(runtime.executor(), [&] { ran.set_value(); });
    EXPECT_EQ(ran.get_future().wait_for(no_hang), std::future_status::ready);
    for (auto& sleeper : sleepers) {
        ASSERT_EQ(sleeper.wait_for(no_hang), std::future_status::ready);
        auto done = *sleeper.get();
        ASSERT_TRUE(done) << done.error();
        EXPECT_EQ(*done, 0);
    }
}

TEST_F(ChildProcess, CertutilGetsTheStoreArgumentsAndTheCertificatePath) {
    const std::string cert_path = path_to_utf8(scratch() / "a b" / path_from_utf8("证书") / "ca_cert.pem");
    auto installed =
        run_to_end(runtime_, capture::run_certutil(runtime_, system_child_processes(), cert_path));
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(recorded_arguments(), (std::vector<std::string>{"-user", "-addstore", "Root", cert_path}));
}

TEST_F(ChildProcess, CertutilFailureTexts) {
    {
        ScopedEnv code("NIMBREL_FAKE_CERTUTIL_EXIT", "5");
        auto refused =
            run_to_end(runtime_, capture::run_certutil(runtime_, system_child_processes(), "ca_cert.pem"));
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), "Failed to install CA certificate");
    }
#ifndef _WIN32
    // Windows always has a certutil in its system folder; elsewhere PATH can lack one.
    ScopedEnv empty_path("PATH", (scratch() / "empty").string());
    auto missing =
        run_to_end(runtime_, capture::run_certutil(runtime_, system_child_processes(), "ca_cert.pem"));
    ASSERT_FALSE(missing);
    EXPECT_TRUE(is_os_failure(missing.error(), "Failed to execute certutil: ", no_such_file));
#endif
}

}  // namespace
}  // namespace nimbrel::platform
