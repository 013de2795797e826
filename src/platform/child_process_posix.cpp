// Child processes on POSIX systems.
#ifndef _WIN32

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/child_process_os.h"
#include "platform/os_error.h"

extern char** environ;

namespace nimbrel::platform::detail {

Result<ChildId> start_child(const std::string& program, const std::vector<std::string>& arguments) {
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
    return static_cast<ChildId>(pid);
}

Result<int> wait_for_child(ChildId child) {
    int status = 0;
    pid_t waited;
    do {
        waited = ::waitpid(static_cast<pid_t>(child), &status, 0);
    } while (waited < 0 && errno == EINTR);
    if (waited < 0) return make_error(os_error_message(errno));
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return 128;
}

}  // namespace nimbrel::platform::detail

#endif  // !_WIN32
