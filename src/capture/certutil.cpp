#include "capture/certutil.h"

#include <vector>

#include "capture/texts.h"
#include "platform/child_process.h"
#include "platform/system_programs.h"

namespace nimbrel::capture {

boost::asio::awaitable<Result<void>> run_certutil(platform::Runtime& runtime,
                                                  platform::ChildProcesses& processes,
                                                  platform::SystemPrograms& programs, std::string cert_path) {
    NIMBREL_CO_TRY(std::string program,
                   with_context(text::failed_to_execute_certutil, programs.locate(text::certutil_program)));
    std::vector<std::string> arguments{"-user", "-addstore", "Root"};
    arguments.push_back(std::move(cert_path));
    NIMBREL_CO_TRY(const int exit_code,
                   with_context(text::failed_to_execute_certutil,
                                co_await processes.run(runtime, std::move(program), std::move(arguments))));
    if (exit_code != 0) co_return make_error(std::string(text::failed_to_install_ca_certificate));
    co_return Result<void>{};
}

}  // namespace nimbrel::capture
