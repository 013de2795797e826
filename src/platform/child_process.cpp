#include "platform/child_process.h"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "platform/child_process_os.h"
#include "platform/runtime.h"

namespace nimbrel::platform {

namespace {

class SystemChildProcesses final : public ChildProcesses {
public:
    boost::asio::awaitable<Result<int>> run(Runtime& runtime, std::string program,
                                            std::vector<std::string> arguments) override;
};

boost::asio::awaitable<Result<int>> SystemChildProcesses::run(Runtime& runtime, std::string program,
                                                              std::vector<std::string> arguments) {
    auto child = detail::start_child(program, arguments);
    if (!child) co_return make_error(child.error());

    // The wait blocks, so it runs on the blocking pool and the result comes back to the
    // awaiting coroutine's own executor.
    auto initiate = [&runtime, id = *child](auto handler) {
        boost::asio::post(runtime.blocking(), [id, handler = std::move(handler)]() mutable {
            Result<int> outcome = detail::wait_for_child(id);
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

}  // namespace

ChildProcesses& system_child_processes() {
    static SystemChildProcesses processes;
    return processes;
}

}  // namespace nimbrel::platform
