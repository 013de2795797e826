// How many host-name lookups per second the name resolver answers with many in flight at
// once, against the same lookups made one at a time in the same run (the baseline), and how
// many threads the process holds before and right after. The names are
// host0.nimbrel.test .. host{N-1}.nimbrel.test, which the hosts file must list: run it only
// through bench/resolver_bench.py, which gives it a network namespace of its own with a
// private hosts file, so that no lookup leaves the machine.
//
// Usage: resolver_bench [lookups per run, default 2000] [in flight, default 64] [names, default 64]

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/name_resolver.h"
#include "platform/process_handles.h"

namespace {

namespace asio = boost::asio;
using namespace nimbrel;

struct Run {
    std::size_t answered = 0;
    std::size_t failed = 0;
    std::string first_error;
};

asio::awaitable<void> look_up_in_turn(std::size_t first, std::size_t step, std::size_t lookups,
                                      std::size_t names, Run* run) {
    for (std::size_t i = first; i < lookups; i += step) {
        auto found =
            co_await platform::resolve_name("host" + std::to_string(i % names) + ".nimbrel.test", 80);
        if (found && !found.value().empty()) {
            ++run->answered;
        } else {
            ++run->failed;
            if (run->first_error.empty()) run->first_error = found ? "no address" : found.error();
        }
    }
}

// Lookups per second with `in_flight` of them at once, all answered on this thread.
double measure(std::size_t lookups, std::size_t in_flight, std::size_t names) {
    asio::io_context io(1);
    Run run;
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < in_flight; ++i) {
        asio::co_spawn(io, look_up_in_turn(i, in_flight, lookups, names, &run), asio::detached);
    }
    io.run();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (run.failed != 0) {
        std::fprintf(stderr, "%zu of %zu lookups failed (first: %s)\n", run.failed, lookups,
                     run.first_error.c_str());
        std::exit(1);
    }
    return static_cast<double>(run.answered) / took.count();
}

std::size_t argument(int argc, char** argv, int index, std::size_t fallback) {
    return argc > index ? static_cast<std::size_t>(std::strtoull(argv[index], nullptr, 10)) : fallback;
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t lookups = argument(argc, argv, 1, 2000);
    const std::size_t in_flight = argument(argc, argv, 2, 64);
    const std::size_t names = argument(argc, argv, 3, 64);
    if (lookups == 0 || in_flight == 0 || names == 0) {
        std::fprintf(stderr, "usage: resolver_bench [lookups] [in flight] [names]\n");
        return 2;
    }
    const auto threads_before = platform::thread_count().value_or(0);
    // Warm-up: the first lookups load the system's resolver libraries.
    measure(names, 1, names);
    const double one_at_a_time = measure(lookups, 1, names);
    const double concurrent = measure(lookups, in_flight, names);
    const auto threads_right_after = platform::thread_count().value_or(0);
    std::printf("lookups: %zu per run, %zu names\n", lookups, names);
    std::printf("one at a time (baseline): %.0f lookups/s\n", one_at_a_time);
    std::printf("%zu in flight: %.0f lookups/s, ratio %.2f\n", in_flight, concurrent,
                concurrent / one_at_a_time);
    std::printf("threads: %zu before, %zu right after\n", threads_before, threads_right_after);
    return 0;
}
