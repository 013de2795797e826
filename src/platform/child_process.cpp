#include "platform/child_process.h"

// g++ 12 reports the coroutine frame's sized delete of Asio's awaitables as mismatched with
// its allocation; the pair is Asio's own and matches.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>

#include "platform/os_error.h"
#include "platform/runtime.h"

extern char** environ;

namespace nimbrel::platform {

namespace {

// Starts the child; its pid, or the spawn error.
Result<pid_t> spawn_child(const std::string& program, const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    if (int error = posix_spawn_file_actions_init(&actions); error != 0)
        return make_error(os_error_message(error));
    // Only the three standard streams are the child's business; our sockets and files (the
    // proxy's listener among them) must not live on in it.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t pid = 0;
    int error = ::posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) return make_error(os_error_message(error));
    return pid;
}

Result<int> wait_for_child(pid_t pid) {
    int status = 0;
    pid_t waited;
    do {
        waited = ::waitpid(pid, &status, 0);
    } while (waited < 0 && errno == EINTR);
    if (waited < 0) return make_error(os_error_message(errno));
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return 128;
}

}  // namespace

boost::asio::awaitable<Result<int>> run_child_process(Runtime& runtime, std::string program,
                                                      std::vector<std::string> arguments) {
    auto pid = spawn_child(program, arguments);
    if (!pid) co_return make_error(pid.error());

    // waitpid blocks, so it runs on the blocking pool and the result comes back to the
    // awaiting coroutine's own executor.
    auto initiate = [&runtime, child = *pid](auto handler) {
        boost::asio::post(runtime.blocking(), [child, handler = std::move(handler)]() mutable {
            Result<int> outcome = wait_for_child(child);
            auto executor = boost::asio::get_associated_executor(handler);
            boost::asio::dispatch(executor,
                                  [handler = std::move(handler), outcome = std::move(outcome)]() mutable {
                                      std::move(handler)(std::move(outcome));
                                  });
        });
    };
    co_return co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(Result<int>)>(
        std::move(initiate), boost::asio::use_awaitable);
}

}  // namespace nimbrel::platform
