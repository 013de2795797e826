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
#include "platform/system_programs.h"
#include "support/os_failure.h"
#include "support/scratch.h"
#include "support/stand_in_programs.h"

namespace nimbrel::platform {
namespace {

using namespace nimbrel::platform::testing;
using namespace nimbrel::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Bounds every wait so that a hang fails the test instead of stopping the run.
constexpr auto no_hang = 60s;

// The stand-in certutil is built beside the test programs on Windows and in a folder of its
// own elsewhere. The tests name it by its full path, through StandInPrograms, where the
// program names the system's own.
std::filesystem::path stand_in_folder() {
#ifdef _WIN32
    return test_program_folder();
#else
    return NIMBREL_FAKE_CERTUTIL_DIR;
#endif
}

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
    StandInPrograms tools_{stand_in_folder()};
    const std::string certutil_ = path_to_utf8(tools_.path_of("certutil"));
};

TEST_F(ChildProcess, EachArgumentArrivesWhole) {
    const std::vector<std::string> arguments = {
        "-user",     "",           "two words", "tab\there", "say \"hi\"",
        "C:\\a b\\", "C:\\x\\y\\", "a\\\\\"b",  "证书 路径", "*?&|<>%PATH%$HOME",
    };
    auto exit_code = run_to_end(runtime_, system_child_processes().run(runtime_, certutil_, arguments));
    ASSERT_TRUE(exit_code) << exit_code.error();
    EXPECT_EQ(*exit_code, 0);
    EXPECT_EQ(recorded_arguments(), arguments);
}

TEST_F(ChildProcess, ExitCodeIsReturned) {
    ScopedEnv code("NIMBREL_FAKE_CERTUTIL_EXIT", "7");
    auto exit_code = run_to_end(runtime_, system_child_processes().run(runtime_, certutil_, {}));
    ASSERT_TRUE(exit_code) << exit_code.error();
    EXPECT_EQ(*exit_code, 7);
}

TEST_F(ChildProcess, AProgramThatCannotStartGivesTheSystemsError) {
    StandInPrograms nowhere(scratch());
    const std::string program = path_to_utf8(nowhere.path_of("nimbrel-no-such-program"));
    auto missing = run_to_end(runtime_, system_child_processes().run(runtime_, program, {}));
    ASSERT_FALSE(missing);
    EXPECT_TRUE(is_os_failure(missing.error(), "", no_such_file));
}

#ifdef _WIN32
// Given a bare name, CreateProcessW would take a program from the program's own folder or the
// current folder first: the stand-in beside this test program would run.
TEST_F(ChildProcess, AProgramWithoutItsFullPathIsNotSearchedFor) {
    for (const std::string program : {"certutil", "certutil.exe", "tests\\certutil.exe", "\\certutil.exe"}) {
        auto refused = run_to_end(runtime_, system_child_processes().run(runtime_, program, {"-user"}));
        ASSERT_FALSE(refused) << program << " ran";
        EXPECT_TRUE(is_os_failure(refused.error(), "", OsFailure{0, ERROR_BAD_PATHNAME})) << program;
    }
    EXPECT_FALSE(fs::exists(log())) << "a program was found by the search order";
}
#endif

TEST(SystemPrograms, TheSystemsOwnTool) {
    auto certutil = system_programs().locate("certutil");
    ASSERT_TRUE(certutil) << certutil.error();
#ifdef _WIN32
    // The system folder's own, by its full path.
    const fs::path path = path_from_utf8(*certutil);
    EXPECT_TRUE(path.is_absolute()) << *certutil;
    EXPECT_EQ(path.filename(), "certutil.exe");
    EXPECT_TRUE(fs::is_regular_file(path)) << *certutil;
#else
    // Looked up on PATH when it starts.
    EXPECT_EQ(*certutil, "certutil");
#endif
}

TEST_F(ChildProcess, WaitingLeavesTheWorkersFree) {
    ScopedEnv slow("NIMBREL_FAKE_CERTUTIL_SLEEP_MS", "2000");
    Runtime runtime(1, 4);
    std::vector<std::future<std::optional<Result<int>>>> sleepers;
    for (int i = 0; i < 3; ++i) {
        sleepers.push_back(boost::asio::co_spawn(
            runtime.executor(), optional_result(system_child_processes().run(runtime, certutil_, {})),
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
        run_to_end(runtime_, capture::run_certutil(runtime_, system_child_processes(), tools_, cert_path));
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(recorded_arguments(), (std::vector<std::string>{"-user", "-addstore", "Root", cert_path}));
}

TEST_F(ChildProcess, CertutilFailureTexts) {
    {
        ScopedEnv code("NIMBREL_FAKE_CERTUTIL_EXIT", "5");
        auto refused = run_to_end(
            runtime_, capture::run_certutil(runtime_, system_child_processes(), tools_, "ca_cert.pem"));
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), "Failed to install CA certificate");
    }
    StandInPrograms empty_folder(scratch());
    auto missing = run_to_end(
        runtime_, capture::run_certutil(runtime_, system_child_processes(), empty_folder, "ca_cert.pem"));
    ASSERT_FALSE(missing);
    EXPECT_TRUE(is_os_failure(missing.error(), "Failed to execute certutil: ", no_such_file));
#ifndef _WIN32
    // Windows always has a certutil in its system folder; elsewhere PATH can lack one.
    ScopedEnv empty_path("PATH", (scratch() / "empty").string());
    auto not_on_path = run_to_end(runtime_, capture::run_certutil(runtime_, system_child_processes(),
                                                                  system_programs(), "ca_cert.pem"));
    ASSERT_FALSE(not_on_path);
    EXPECT_TRUE(is_os_failure(not_on_path.error(), "Failed to execute certutil: ", no_such_file));
#endif
}

}  // namespace
}  // namespace nimbrel::platform
