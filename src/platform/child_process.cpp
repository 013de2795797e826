#include "platform/child_process.h"

#include "platform/child_process_os.h"
#include "platform/runtime.h"

namespace nimbrel::platform {

namespace {

// A named type rather than a lambda: g++ 12 mangles lambda captures made inside coroutines.
struct WaitForChild {
    detail::ChildId id;
    Result<int> operator()() const { return detail::wait_for_child(id); }
};

class SystemChildProcesses final : public ChildProcesses {
public:
    boost::asio::awaitable<Result<int>> run(Runtime& runtime, std::string program,
                                            std::vector<std::string> arguments) override;
};

boost::asio::awaitable<Result<int>> SystemChildProcesses::run(Runtime& runtime, std::string program,
                                                              std::vector<std::string> arguments) {
    NIMBREL_CO_TRY(auto child, detail::start_child(program, arguments));

    // The wait blocks, so it runs on the blocking pool and the result comes back to the
    // awaiting coroutine's own executor.
    co_return co_await run_blocking(runtime, WaitForChild{child});
}

}  // namespace

ChildProcesses& system_child_processes() {
    static SystemChildProcesses processes;
    return processes;
}

}  // namespace nimbrel::platform
