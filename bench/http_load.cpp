// A plain-HTTP load client for the comparison scripts: a fixed number of requests (or a
// fixed time) over N connections, each request timed from the moment it is sent, or from
// the connect when every request gets a new connection, to the end of its response.
//
//   http_load --port N [--host 127.0.0.1] [--target /path | --target http://host:port/path]
//             [--connections N] [--requests N | --seconds S] [--new-connection | --client-closes]
//
// --new-connection asks the server to close after each answer ("Connection: close"), so the
// server's side keeps the closed connection's TIME_WAIT; --client-closes opens a new
// connection per request too, but sends no such header and closes first itself, as the proxy
// does upstream, so the TIME_WAIT (and the local port it holds) stays on the client's side.
//
// Prints one line: "requests N failures N seconds S rate R p50_ms X p90_ms X p99_ms X".

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "support/blocking_http.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
    std::string host = "127.0.0.1";
    std::uint16_t port = 0;
    std::string target = "/";
    int connections = 1;
    long requests = 0;  // per run, spread over the connections
    double seconds = 0;
    bool new_connection = false;
    bool client_closes = false;
};

int open_connection(const Options& options) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(options.port);
    ::inet_pton(AF_INET, options.host.c_str(), &address.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

[[noreturn]] void usage(const char* problem) {
    std::fprintf(stderr,
                 "http_load: %s\nusage: http_load --port N [--host ADDR] [--target T] [--connections N] "
                 "[--requests N | --seconds S] [--new-connection | --client-closes]\n",
                 problem);
    std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) usage(("missing value after " + arg).c_str());
            return argv[++i];
        };
        if (arg == "--host")
            options.host = value();
        else if (arg == "--port")
            options.port = static_cast<std::uint16_t>(std::atoi(value().c_str()));
        else if (arg == "--target")
            options.target = value();
        else if (arg == "--connections")
            options.connections = std::max(1, std::atoi(value().c_str()));
        else if (arg == "--requests")
            options.requests = std::atol(value().c_str());
        else if (arg == "--seconds")
            options.seconds = std::atof(value().c_str());
        else if (arg == "--new-connection")
            options.new_connection = true;
        else if (arg == "--client-closes")
            options.new_connection = options.client_closes = true;
        else
            usage(("unknown argument " + arg).c_str());
    }
    if (options.port == 0) usage("--port is required");
    if (options.requests <= 0 && options.seconds <= 0) options.seconds = 3;

    const std::string request =
        "GET " + options.target + " HTTP/1.1\r\nHost: " + options.host +
        "\r\nUser-Agent: http_load\r\nAccept: */*\r\n" +
        (options.new_connection && !options.client_closes ? "Connection: close\r\n" : "") + "\r\n";

    std::atomic<bool> go{false};
    std::atomic<long> remaining{options.requests};
    Clock::time_point deadline = Clock::time_point::max();
    std::vector<std::vector<double>> latencies(static_cast<std::size_t>(options.connections));
    std::atomic<long> failures{0};
    std::vector<std::thread> threads;
    for (int c = 0; c < options.connections; ++c) {
        threads.emplace_back([&, c] {
            auto& mine = latencies[static_cast<std::size_t>(c)];
            mine.reserve(1 << 16);
            int fd = options.new_connection ? -1 : open_connection(options);
            std::string pending;
            while (!go.load()) std::this_thread::yield();
            for (;;) {
                if (options.requests > 0 && remaining.fetch_sub(1) <= 0) break;
                if (options.requests <= 0 && Clock::now() >= deadline) break;
                auto start = Clock::now();
                if (fd < 0) fd = open_connection(options);
                bool ok = fd >= 0 &&
                          ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
                              static_cast<ssize_t>(request.size()) &&
                          nimbrel::bench::read_response(fd, pending);
                if (ok)
                    mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
                if (!ok) ++failures;
                if (!ok || options.new_connection) {
                    if (fd >= 0) ::close(fd);
                    fd = -1;
                    pending.clear();
                    if (!ok && !options.new_connection) fd = open_connection(options);
                }
            }
            if (fd >= 0) ::close(fd);
        });
    }
    const auto start = Clock::now();
    if (options.seconds > 0 && options.requests <= 0)
        deadline = start + std::chrono::duration_cast<Clock::duration>(
                               std::chrono::duration<double>(options.seconds));
    go = true;
    for (auto& thread : threads) thread.join();
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();

    std::vector<double> all;
    for (auto& list : latencies) all.insert(all.end(), list.begin(), list.end());
    std::sort(all.begin(), all.end());
    auto at = [&all](double p) {
        return all.empty() ? 0.0
                           : all[std::min(all.size() - 1,
                                          static_cast<std::size_t>(p * static_cast<double>(all.size())))];
    };
    std::printf("requests %zu failures %ld seconds %.3f rate %.1f p50_ms %.4f p90_ms %.4f p99_ms %.4f\n",
                all.size(), failures.load(), elapsed, static_cast<double>(all.size()) / elapsed, at(0.5),
                at(0.9), at(0.99));
    return 0;
}
