// An HTTP load client for the comparison scripts: a fixed number of requests (or a fixed
// time) over N connections, each request timed from the moment it is sent, or from the
// connect when every request gets a new connection, to the end of its response. Plain or
// TLS, straight to a server or through a proxy's CONNECT tunnel; bodies down and up.
//
//   http_load --port N [--host 127.0.0.1] [--target /path | --target http://host:port/path]
//             [--connections N] [--requests N | --seconds S] [--new-connection | --client-closes]
//             [--method M] [--upload-bytes N]
//             [--tls | --connect HOST:PORT] [--ca FILE] [--server-name NAME]
//   http_load --serve [--port N]
//
// --new-connection asks the server to close after each answer ("Connection: close"), so the
// server's side keeps the closed connection's TIME_WAIT; --client-closes opens a new
// connection per request too, but sends no such header and closes first itself, as the proxy
// does upstream, so the TIME_WAIT (and the local port it holds) stays on the client's side.
//
// --upload-bytes N sends a body of N bytes with each request (the method becomes POST unless
// --method says otherwise). --tls speaks TLS to the server at --port; --connect asks the
// proxy at --port for a tunnel to HOST:PORT first, then speaks TLS through it (a new tunnel
// per request with --new-connection or --client-closes, else one per connection). --ca names
// the PEM file of the certificates to trust; --server-name the name (or address) the
// certificate must carry, by default the host of --connect or --host.
//
// Responses are framed by Content-Length or chunked; a status other than 2xx is a failure.
// Bodies are counted and dropped. Prints one line: "requests N failures N seconds S rate R
// p50_ms X p90_ms X p99_ms X mean_ms X down_bytes N up_bytes N".
//
// --serve is a plain origin for uploads instead: on 127.0.0.1 (port 0 picks one; it prints
// "listening on 127.0.0.1:PORT"), a thread per connection reads each request whole, its body
// in large reads and dropped, and answers 200 "ok". It runs until it is killed.

#include <arpa/inet.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <numeric>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/arguments.h"
#include "support/blocking_connection.h"

namespace {

using Clock = std::chrono::steady_clock;
using nimbrel::bench::Connection;

struct Options {
    std::string host = "127.0.0.1";
    std::uint16_t port = 0;
    std::string target = "/";
    int connections = 1;
    long requests = 0;  // per run, spread over the connections
    double seconds = 0;
    bool new_connection = false;
    bool client_closes = false;
    std::string method;
    std::size_t upload_bytes = 0;
    bool tls = false;
    std::string connect_authority;
    std::string ca_file;
    std::string server_name;
    bool serve = false;
};

constexpr nimbrel::bench::Usage usage{
    "http_load",
    "http_load --port N [--host ADDR] [--target T] [--connections N] [--requests N | --seconds S] "
    "[--new-connection | --client-closes] [--method M] [--upload-bytes N] [--tls | --connect HOST:PORT] "
    "[--ca FILE] [--server-name NAME]\n"
    "       http_load --serve [--port N]"};

// The first failure of a run, printed once so that a wrong setup shows why.
void report_failure_once(const std::string& what) {
    static std::atomic<bool> reported{false};
    if (!reported.exchange(true)) std::fprintf(stderr, "http_load: first failure: %s\n", what.c_str());
}

bool open_connection(const Options& options, const nimbrel::bench::TlsContext* tls, Connection& connection) {
    if (!connection.connect(options.host, options.port)) {
        report_failure_once("connect failed");
        return false;
    }
    if (!options.connect_authority.empty() && !connection.tunnel(options.connect_authority)) {
        report_failure_once("CONNECT " + options.connect_authority + " refused");
        connection.close();
        return false;
    }
    if (tls && !connection.start_tls(*tls, options.server_name)) {
        report_failure_once("TLS handshake with " + options.server_name + " failed");
        connection.close();
        return false;
    }
    return true;
}

constexpr std::string_view origin_answer =
    "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n\r\nok";
constexpr std::string_view origin_closing_answer =
    "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";

void serve_connection(int fd) {
    Connection connection;
    connection.adopt(fd);
    nimbrel::bench::RequestSummary request;
    while (connection.read_request(request)) {
        if (!connection.send_all(request.close ? origin_closing_answer : origin_answer) || request.close)
            break;
    }
}

int serve(const Options& options) {
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(options.port);
    ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    socklen_t length = sizeof address;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 1024) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        std::perror("http_load: listen");
        return 1;
    }
    std::printf("listening on 127.0.0.1:%u\n", ntohs(address.sin_port));
    std::fflush(stdout);
    for (;;) {
        int fd = ::accept(listener, nullptr, nullptr);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED || errno == EMFILE) continue;
            std::perror("http_load: accept");
            return 1;
        }
        std::thread(serve_connection, fd).detach();
    }
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    nimbrel::bench::Arguments arguments(argc, argv, usage);
    while (arguments.next()) {
        const std::string& arg = arguments.flag();
        if (arg == "--host")
            options.host = arguments.value();
        else if (arg == "--port")
            options.port = static_cast<std::uint16_t>(std::atoi(arguments.value().c_str()));
        else if (arg == "--target")
            options.target = arguments.value();
        else if (arg == "--connections")
            options.connections = std::max(1, std::atoi(arguments.value().c_str()));
        else if (arg == "--requests")
            options.requests = std::atol(arguments.value().c_str());
        else if (arg == "--seconds")
            options.seconds = std::atof(arguments.value().c_str());
        else if (arg == "--new-connection")
            options.new_connection = true;
        else if (arg == "--client-closes")
            options.new_connection = options.client_closes = true;
        else if (arg == "--method")
            options.method = arguments.value();
        else if (arg == "--upload-bytes")
            options.upload_bytes = std::strtoull(arguments.value().c_str(), nullptr, 10);
        else if (arg == "--tls")
            options.tls = true;
        else if (arg == "--connect")
            options.connect_authority = arguments.value();
        else if (arg == "--ca")
            options.ca_file = arguments.value();
        else if (arg == "--server-name")
            options.server_name = arguments.value();
        else if (arg == "--serve")
            options.serve = true;
        else
            arguments.unknown();
    }
    // TLS writes and close_notify go through write(): a peer that has closed must not kill us.
    std::signal(SIGPIPE, SIG_IGN);
    if (options.serve) return serve(options);
    if (options.port == 0) usage.fail("--port is required");
    if (options.requests <= 0 && options.seconds <= 0) options.seconds = 3;
    if (options.method.empty()) options.method = options.upload_bytes > 0 ? "POST" : "GET";
    const bool tunnel = !options.connect_authority.empty();
    if (tunnel) options.tls = true;
    if (options.server_name.empty())
        options.server_name =
            tunnel ? options.connect_authority.substr(0, options.connect_authority.rfind(':')) : options.host;
    std::unique_ptr<nimbrel::bench::TlsContext> tls;
    if (options.tls) {
        if (options.ca_file.empty()) usage.fail("TLS needs --ca");
        tls = std::make_unique<nimbrel::bench::TlsContext>(options.ca_file);
        if (!tls->ok()) usage.fail("cannot use " + options.ca_file + " as trusted certificates");
    }

    // One request text, body included, shared by every connection.
    std::string request = options.method + " " + options.target +
                          " HTTP/1.1\r\nHost: " + (tunnel ? options.connect_authority : options.host) +
                          "\r\nUser-Agent: http_load\r\nAccept: */*\r\n" +
                          (options.new_connection && !options.client_closes ? "Connection: close\r\n" : "");
    if (options.upload_bytes > 0 || options.method == "POST" || options.method == "PUT")
        request += "Content-Type: application/octet-stream\r\nContent-Length: " +
                   std::to_string(options.upload_bytes) + "\r\n";
    request += "\r\n";
    request.append(options.upload_bytes, 'u');

    std::atomic<bool> go{false};
    std::atomic<long> remaining{options.requests};
    Clock::time_point deadline = Clock::time_point::max();
    std::vector<std::vector<double>> latencies(static_cast<std::size_t>(options.connections));
    std::atomic<long> failures{0};
    std::atomic<std::uint64_t> down_bytes{0};
    std::atomic<std::uint64_t> up_bytes{0};
    std::vector<std::thread> threads;
    for (int c = 0; c < options.connections; ++c) {
        threads.emplace_back([&, c] {
            auto& mine = latencies[static_cast<std::size_t>(c)];
            mine.reserve(1 << 16);
            Connection connection;
            if (!options.new_connection) open_connection(options, tls.get(), connection);
            std::uint64_t down = 0;
            std::uint64_t up = 0;
            while (!go.load()) std::this_thread::yield();
            for (;;) {
                if (options.requests > 0 && remaining.fetch_sub(1) <= 0) break;
                if (options.requests <= 0 && Clock::now() >= deadline) break;
                auto start = Clock::now();
                nimbrel::bench::ResponseSummary response;
                bool ok = (connection.is_open() || open_connection(options, tls.get(), connection)) &&
                          connection.send_all(request) && connection.read_response(&response);
                if (ok && (response.status < 200 || response.status > 299)) {
                    report_failure_once("status " + std::to_string(response.status));
                    ok = false;
                } else if (!ok && connection.is_open()) {
                    report_failure_once("exchange ended early");
                }
                if (ok) {
                    mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
                    down += response.body_bytes;
                    up += options.upload_bytes;
                } else {
                    ++failures;
                }
                if (!ok || options.new_connection) connection.close();
            }
            down_bytes += down;
            up_bytes += up;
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
    const double mean = all.empty() ? 0.0 : std::accumulate(all.begin(), all.end(), 0.0) / all.size();
    std::printf(
        "requests %zu failures %ld seconds %.3f rate %.1f p50_ms %.4f p90_ms %.4f p99_ms %.4f mean_ms %.4f "
        "down_bytes %llu up_bytes %llu\n",
        all.size(), failures.load(), elapsed, static_cast<double>(all.size()) / elapsed, at(0.5), at(0.9),
        at(0.99), mean, static_cast<unsigned long long>(down_bytes.load()),
        static_cast<unsigned long long>(up_bytes.load()));
    return 0;
}
