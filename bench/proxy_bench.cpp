// Plain-HTTP throughput and latency through the proxy engine, next to the same load sent
// straight to the origin server with keep-alive, at 1 and 32 client connections; and the
// rate at which session records flow from the engine through the capture channel to a
// consumer that serialises each one.
//
//   proxy_bench [--seconds S] [--body-bytes N] [--connections N] [--no-channel-run] [--proxy-only]

#include <dirent.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <future>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "model/json.h"
#include "platform/block_on.h"
#include "platform/runtime.h"
#include "platform/temp_dir.h"
#include "platform/use_tuple.h"
#include "proxy/capture_event.h"
#include "proxy/events.h"
#include "proxy/proxy.h"
#include "support/arguments.h"
#include "support/blocking_connection.h"

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace nimbrel;
using bench::Connection;

namespace {

constexpr bench::Usage usage{
    "proxy_bench",
    "proxy_bench [--seconds S] [--body-bytes N] [--connections N] [--no-channel-run] [--proxy-only]"};

// ---- origin server: keep-alive, fixed answer -------------------------------------------

std::string g_response;

asio::awaitable<void> origin_session(tcp::socket socket) {
    socket.set_option(tcp::no_delay(true));
    std::string buffer;
    buffer.reserve(8192);
    char chunk[8192];
    for (;;) {
        auto [error, read] = co_await socket.async_read_some(asio::buffer(chunk), platform::use_tuple);
        if (error) co_return;
        buffer.append(chunk, read);
        std::string out;
        std::size_t end;
        while ((end = buffer.find("\r\n\r\n")) != std::string::npos) {  // bodiless requests only
            buffer.erase(0, end + 4);
            out += g_response;
        }
        if (!out.empty()) {
            auto [write_error, written] =
                co_await asio::async_write(socket, asio::buffer(out), platform::use_tuple);
            if (write_error) co_return;
        }
    }
}

asio::awaitable<void> origin_accept(tcp::acceptor& acceptor) {
    for (;;) {
        auto [error, socket] = co_await acceptor.async_accept(platform::use_tuple);
        if (error) co_return;
        asio::co_spawn(acceptor.get_executor(), origin_session(std::move(socket)), asio::detached);
    }
}

// ---- load generator ----------------------------------------------------------------------

const std::string loopback = "127.0.0.1";

struct LoadResult {
    double requests_per_second = 0;
    double p50_ms = 0;
    double p99_ms = 0;
    std::uint64_t requests = 0;
    std::uint64_t failures = 0;
};

enum class Reuse { KeepAlive, NewConnectionEach };

LoadResult run_load(std::uint16_t port, const std::string& request, int connections, double seconds,
                    Reuse reuse = Reuse::KeepAlive) {
    std::atomic<bool> go{false}, stop{false};
    std::vector<std::vector<double>> latencies(static_cast<std::size_t>(connections));
    std::atomic<std::uint64_t> failures{0};
    std::vector<std::thread> threads;
    for (int c = 0; c < connections; ++c) {
        threads.emplace_back([&, c] {
            pthread_setname_np(pthread_self(), "bench-client");
            auto& mine = latencies[static_cast<std::size_t>(c)];
            mine.reserve(1 << 20);
            Connection connection;
            connection.connect(loopback, port);
            while (!go.load()) std::this_thread::yield();
            while (!stop.load()) {
                if (!connection.is_open()) {
                    ++failures;
                    if (!connection.connect(loopback, port)) continue;
                }
                auto start = Clock::now();
                if (!connection.send_all(request) || !connection.read_response(nullptr)) {
                    connection.close();
                    continue;
                }
                mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
                if (reuse == Reuse::NewConnectionEach) connection.connect(loopback, port);
            }
        });
    }
    go = true;
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    for (auto& thread : threads) thread.join();

    std::vector<double> all;
    for (auto& list : latencies) all.insert(all.end(), list.begin(), list.end());
    LoadResult result;
    result.requests = all.size();
    result.failures = failures.load();
    result.requests_per_second = static_cast<double>(all.size()) / seconds;
    if (!all.empty()) {
        std::sort(all.begin(), all.end());
        result.p50_ms = all[all.size() / 2];
        result.p99_ms = all[std::min(all.size() - 1, all.size() * 99 / 100)];
    }
    return result;
}

// ---- consumer: serialises every record ---------------------------------------------------

struct ConsumerCount {
    std::atomic<std::uint64_t> sessions{0};
    std::atomic<std::uint64_t> errors{0};
    std::atomic<std::uint64_t> bytes{0};
};

asio::awaitable<void> consume(proxy::EventReceiver receiver, std::shared_ptr<ConsumerCount> count) {
    while (auto event = co_await receiver.receive()) {
        if (event->kind == proxy::CaptureEvent::Kind::Error) {
            ++count->errors;
            continue;
        }
        std::string text = model::to_compact_json(model::to_json(event->session));
        count->bytes += text.size();
        ++count->sessions;
    }
}

// ---- CPU per thread name -------------------------------------------------------------------

struct ThreadCpu {
    std::string name;
    double seconds = 0;
};

std::map<int, ThreadCpu> thread_cpu() {
    std::map<int, ThreadCpu> result;
    const long ticks = ::sysconf(_SC_CLK_TCK);
    DIR* dir = ::opendir("/proc/self/task");
    if (!dir) return result;
    while (dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        int tid = std::atoi(entry->d_name);
        std::ifstream stat("/proc/self/task/" + std::string(entry->d_name) + "/stat");
        std::string line;
        std::getline(stat, line);
        auto open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        ThreadCpu cpu;
        cpu.name = line.substr(open + 1, close - open - 1);
        std::istringstream rest(line.substr(close + 2));
        std::string field;
        std::vector<std::string> fields;
        while (rest >> field) fields.push_back(field);
        if (fields.size() > 12)
            cpu.seconds = static_cast<double>(std::stoll(fields[11]) + std::stoll(fields[12])) / ticks;
        result[tid] = cpu;
    }
    ::closedir(dir);
    return result;
}

void print_row(const char* label, const LoadResult& r) {
    std::printf("  %-26s %10.0f req/s   p50 %7.3f ms   p99 %7.3f ms   (%llu requests, %llu reconnects)\n",
                label, r.requests_per_second, r.p50_ms, r.p99_ms, static_cast<unsigned long long>(r.requests),
                static_cast<unsigned long long>(r.failures));
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 3.0;
    std::size_t body_bytes = 128;
    std::vector<int> connection_counts = {1, 32};
    bool channel_run = true;
    bool direct_runs = true;
    bench::Arguments arguments(argc, argv, usage);
    while (arguments.next()) {
        const std::string& arg = arguments.flag();
        if (arg == "--no-channel-run") {
            channel_run = false;
        } else if (arg == "--proxy-only") {
            direct_runs = false;
            channel_run = false;
        } else if (arg == "--seconds") {
            seconds = std::atof(arguments.value().c_str());
        } else if (arg == "--body-bytes") {
            body_bytes = std::strtoull(arguments.value().c_str(), nullptr, 10);
        } else if (arg == "--connections") {
            connection_counts = {std::atoi(arguments.value().c_str())};
        } else {
            arguments.unknown();
        }
    }
    const std::string body(body_bytes, 'x');
    g_response =
        "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\n\r\n" + body;

    // Origin server on its own threads.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    // One listener per origin thread on a shared port, so that accepting new connections
    // (one per proxied request) is not serialised on one acceptor.
    const unsigned origin_threads = std::max(1u, cores / 4);
    std::vector<std::unique_ptr<asio::io_context>> origin_ios;
    std::vector<std::unique_ptr<tcp::acceptor>> acceptors;
    std::uint16_t origin_port = 0;
    for (unsigned i = 0; i < origin_threads; ++i) {
        origin_ios.push_back(std::make_unique<asio::io_context>(1));
        auto acceptor = std::make_unique<tcp::acceptor>(*origin_ios.back());
        tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), origin_port);
        acceptor->open(endpoint.protocol());
        acceptor->set_option(tcp::acceptor::reuse_address(true));
        int one = 1;
        ::setsockopt(acceptor->native_handle(), SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
        acceptor->bind(endpoint);
        acceptor->listen(4096);
        origin_port = acceptor->local_endpoint().port();
        asio::co_spawn(*origin_ios.back(), origin_accept(*acceptor), asio::detached);
        acceptors.push_back(std::move(acceptor));
    }
    std::vector<std::thread> origin_pool;
    for (unsigned i = 0; i < origin_threads; ++i) {
        origin_pool.emplace_back([&origin_ios, i] {
            pthread_setname_np(pthread_self(), "bench-origin");
            origin_ios[i]->run();
        });
    }

    // The engine on the shared runtime, with a consumer that serialises every record.
    platform::Runtime& runtime = platform::Runtime::shared();
    auto [sender, receiver] = proxy::make_capture_channel(runtime.executor());
    model::AppSettings settings;
    settings.listenAddress = "127.0.0.1";
    settings.port = 0;
    auto started = platform::block_on(
        runtime.executor(),
        proxy::start_proxy(settings, std::move(sender), nullptr, {runtime, platform::system_temp_dir()}));
    if (!started) {
        std::fprintf(stderr, "proxy did not start: %s\n", started.error().c_str());
        return 1;
    }
    proxy::ProxyHandle handle = std::move(started.value());
    const std::uint16_t proxy_port = handle.local_endpoint().port();
    auto count = std::make_shared<ConsumerCount>();
    platform::spawn_reporting(runtime.executor(), consume(std::move(receiver), count), "bench consumer");

    const std::string direct_request =
        "GET /item?id=1 HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: bench\r\n\r\n";
    const std::string proxied_request = "GET http://127.0.0.1:" + std::to_string(origin_port) +
                                        "/item?id=1 HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: bench\r\n\r\n";

    std::printf(
        "proxy_bench: %u cores, %zu engine workers, %u origin threads, %.1f s per run, %zu-byte bodies\n",
        cores, runtime.worker_count(), origin_threads, seconds, body_bytes);

    // Warm-up.
    (void)run_load(origin_port, direct_request, 4, 0.3);
    (void)run_load(proxy_port, proxied_request, 4, 0.3);

    for (int connections : connection_counts) {
        std::printf("\n%d connection%s:\n", connections, connections == 1 ? "" : "s");
        LoadResult direct, fresh;
        if (direct_runs) {
            direct = run_load(origin_port, direct_request, connections, seconds);
            print_row("direct (keep-alive)", direct);
            fresh = run_load(origin_port, direct_request, connections, seconds, Reuse::NewConnectionEach);
            print_row("direct (new connection each)", fresh);
        }

        auto cpu_before = thread_cpu();
        const auto sessions_before = count->sessions.load();
        const auto wall_start = Clock::now();
        LoadResult proxied = run_load(proxy_port, proxied_request, connections, seconds);
        const double wall = std::chrono::duration<double>(Clock::now() - wall_start).count();
        auto cpu_after = thread_cpu();
        // Let the consumer catch up before counting what flowed through it.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const auto sessions = count->sessions.load() - sessions_before;
        print_row("through the proxy", proxied);

        double engine_cpu = 0;
        int busy_workers = 0;
        for (const auto& [tid, after] : cpu_after) {
            if (after.name.rfind("bench-", 0) == 0) continue;
            auto before = cpu_before.find(tid);
            double used = after.seconds - (before == cpu_before.end() ? 0.0 : before->second.seconds);
            engine_cpu += used;
            if (used > 0.10 * wall) ++busy_workers;
        }
        std::printf(
            "  ratio proxy/direct keep-alive: %.3f x; proxy/direct new-connection: %.3f x; "
            "median added latency %.3f ms\n",
            direct.requests_per_second > 0 ? proxied.requests_per_second / direct.requests_per_second : 0.0,
            fresh.requests_per_second > 0 ? proxied.requests_per_second / fresh.requests_per_second : 0.0,
            proxied.p50_ms - direct.p50_ms);
        std::printf("  engine threads: %.2f cores busy on average, %d threads above 10%% of a core\n",
                    engine_cpu / wall, busy_workers);
        std::printf(
            "  records through channel and serialising consumer: %.0f sessions/s (%llu records, 2 per "
            "request)\n",
            static_cast<double>(sessions) / seconds, static_cast<unsigned long long>(sessions));
    }

    // The channel and consumer alone: how many serialised records per second they carry.
    if (channel_run) {
        auto [bench_sender, bench_receiver] = proxy::make_capture_channel(runtime.executor());
        auto channel_count = std::make_shared<ConsumerCount>();
        auto done = std::make_shared<std::promise<void>>();
        auto finished = done->get_future();
        struct Drain {
            static asio::awaitable<void> run(proxy::EventReceiver receiver,
                                             std::shared_ptr<ConsumerCount> count,
                                             std::shared_ptr<std::promise<void>> done) {
                co_await consume(std::move(receiver), count);
                done->set_value();
            }
            static asio::awaitable<void> feed(proxy::EventSender sender, model::SessionDetail record,
                                              int count) {
                for (int i = 0; i < count; ++i) co_await sender.send(proxy::CaptureEvent::updated(record));
            }
        };
        model::SessionDetail record;
        record.id = "0f8fad5b-d9cb-469f-a165-70867728950e";
        record.method = "GET";
        record.status = 200;
        record.scheme = "HTTP";
        record.host = "127.0.0.1:8080";
        record.path = "/item?id=1";
        record.contentType = "text/plain";
        record.size = 128;
        record.durationMs = 0;
        record.startedAt = "12:00:00";
        record.url = "http://127.0.0.1:8080/item?id=1";
        record.remoteAddress = "127.0.0.1:50000";
        record.requestHeaders = {{"host", "127.0.0.1"}, {"user-agent", "bench"}};
        record.responseHeaders = {{"content-type", "text/plain"}, {"content-length", "128"}};
        record.requestBodyKind = "empty";
        record.responseBodyKind = "text";
        record.responseBody = body;
        const int per_sender = 50000;
        const int senders = 8;
        auto start = Clock::now();
        platform::spawn_reporting(
            runtime.executor(), Drain::run(std::move(bench_receiver), channel_count, done), "channel drain");
        for (int s = 0; s < senders; ++s) {
            platform::spawn_reporting(runtime.executor(), Drain::feed(bench_sender, record, per_sender),
                                      "feed");
        }
        bench_sender.reset();
        finished.wait();
        double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        std::printf(
            "\nchannel alone (8 senders -> 1 serialising consumer): %.0f records/s (%llu records, %.1f MB "
            "JSON)\n",
            static_cast<double>(channel_count->sessions.load()) / elapsed,
            static_cast<unsigned long long>(channel_count->sessions.load()),
            static_cast<double>(channel_count->bytes.load()) / 1e6);
    }

    (void)proxy::stop_proxy_on_exit(runtime, std::move(handle));
    for (auto& io : origin_ios) io->stop();
    for (auto& thread : origin_pool) thread.join();
    std::fflush(stdout);
    std::_Exit(0);
}
