#include "platform/trace.h"

#ifdef _WIN32
#include "platform/windows_api.h"
#else
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#endif

#include <cstdio>
#include <limits>

namespace nimbrel::platform {

namespace {

constexpr std::string_view trace_prefix = "[nimbrel-startup] ";

// 100-nanosecond units from 1601-01-01 to 1970-01-01 (UTC).
constexpr std::uint64_t file_time_unix_epoch = 116444736000000000ULL;

std::uint64_t clamp_to_u64(unsigned __int128 value) {
    constexpr auto max = std::numeric_limits<std::uint64_t>::max();
    return value > max ? max : static_cast<std::uint64_t>(value);
}

#ifdef _WIN32
// Writes all of `bytes` to standard output. A windowed program started without a console
// has no standard output at all; the line is then dropped.
void write_stdout_ignoring_errors(std::string_view bytes) {
    std::fflush(stdout);  // keep order with anything written through stdio
    HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    if (output == nullptr || output == INVALID_HANDLE_VALUE) return;
    const char* data = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        DWORD written = 0;
        if (!WriteFile(output, data, static_cast<DWORD>(left), &written, nullptr) || written == 0) return;
        data += written;
        left -= written;
    }
}
#else
// Writes all of `bytes` to standard output. A closed or broken output must neither stop the
// program nor raise SIGPIPE, so the signal is held back for the write and a SIGPIPE caused
// by it is taken off the thread's pending set.
void write_stdout_ignoring_errors(std::string_view bytes) {
    sigset_t pipe_only, previous, pending;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    sigpending(&pending);
    bool already_pending = sigismember(&pending, SIGPIPE) == 1;
    bool masked = pthread_sigmask(SIG_BLOCK, &pipe_only, &previous) == 0;

    std::fflush(stdout);  // keep order with anything written through stdio
    const char* data = bytes.data();
    std::size_t left = bytes.size();
    bool broken_pipe = false;
    while (left > 0) {
        ssize_t written = ::write(STDOUT_FILENO, data, left);
        if (written < 0) {
            if (errno == EINTR) continue;
            broken_pipe = errno == EPIPE;
            break;
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }

    if (masked) {
        if (broken_pipe && !already_pending) {
            timespec no_wait{0, 0};
            while (sigtimedwait(&pipe_only, nullptr, &no_wait) < 0 && errno == EINTR) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    }
}
#endif

}  // namespace

std::uint64_t unix_millis(std::int64_t seconds, std::uint32_t nanoseconds) {
    if (seconds < 0) return 0;
    unsigned __int128 ms = static_cast<unsigned __int128>(seconds) * 1000u + nanoseconds / 1'000'000u;
    return clamp_to_u64(ms);
}

std::uint64_t unix_millis_from_file_time(std::uint64_t file_time) {
    if (file_time < file_time_unix_epoch) return 0;
    std::uint64_t since_epoch = file_time - file_time_unix_epoch;
    unsigned __int128 seconds = since_epoch / 10'000'000u;
    unsigned __int128 nanoseconds = static_cast<unsigned __int128>(since_epoch % 10'000'000u) * 100u;
    return clamp_to_u64(seconds * 1000u + nanoseconds / 1'000'000u);
}

std::uint64_t current_unix_millis() {
#ifdef _WIN32
    FILETIME now{};
    GetSystemTimePreciseAsFileTime(&now);
    return unix_millis_from_file_time((static_cast<std::uint64_t>(now.dwHighDateTime) << 32) |
                                      now.dwLowDateTime);
#else
    timespec now{};
    if (::clock_gettime(CLOCK_REALTIME, &now) != 0) return 0;
    return unix_millis(static_cast<std::int64_t>(now.tv_sec), static_cast<std::uint32_t>(now.tv_nsec));
#endif
}

std::string startup_trace_line(std::uint64_t unix_ms, std::string_view label) {
    std::string line;
    line.reserve(trace_prefix.size() + 21 + label.size() + 1);
    line.append(trace_prefix).append(std::to_string(unix_ms)).append(" ").append(label).append("\n");
    return line;
}

void startup_trace(std::string label) {
    write_stdout_ignoring_errors(startup_trace_line(current_unix_millis(), label));
}

}  // namespace nimbrel::platform
