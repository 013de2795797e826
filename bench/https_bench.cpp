// HTTPS through the intercepting proxy, measured against its bound in the same run.
//
// Every decrypted request opens a fresh upstream TLS connection, so the bound is the rate
// of NEW TLS connections made straight to the upstream (one request each). Against it:
//   - many requests per tunnel (one CONNECT + TLS per client connection, then requests);
//   - a new tunnel per request (CONNECT + TLS to the proxy, one request, close);
// and the cost of the first CONNECT to a never-seen host name (host certificate issuance)
// against one whose certificate is cached.
//
// Usage: https_bench [--seconds N] [--connections N] [--samples N]
//                    [--only bound|per-tunnel|new-tunnel|issuance]

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cert/trust_anchors.h"
#include "model/app_records.h"
#include "platform/block_on.h"
#include "platform/runtime.h"
#include "platform/temp_dir.h"
#include "proxy/capture_event.h"
#include "proxy/events.h"
#include "proxy/proxy.h"
#include "support/arguments.h"
#include "support/tls_peers.h"

namespace asio = boost::asio;
using namespace nimbrel;
using Clock = std::chrono::steady_clock;

namespace {

constexpr bench::Usage usage{"https_bench",
                             "https_bench [--seconds N] [--connections N] [--samples N] [--only "
                             "bound|per-tunnel|new-tunnel|issuance]"};

struct Options {
    double seconds = 3.0;
    int connections = 32;
    int samples = 200;
    std::string only;  // run one phase: bound, per-tunnel, new-tunnel, issuance
};

struct Figures {
    std::size_t requests = 0;
    std::size_t failures = 0;
    double seconds = 0;
    double cpu_seconds = 0;  // the whole process: clients, upstream and engine
    std::vector<double> latencies_us;

    double rate() const { return seconds > 0 ? static_cast<double>(requests) / seconds : 0; }
    double cpu_us_per_request() const {
        return requests > 0 ? cpu_seconds * 1e6 / static_cast<double>(requests) : 0;
    }
    double percentile(double p) {
        if (latencies_us.empty()) return 0;
        std::sort(latencies_us.begin(), latencies_us.end());
        auto index = static_cast<std::size_t>(p * static_cast<double>(latencies_us.size() - 1));
        return latencies_us[index];
    }
    double mean() const {
        double sum = 0;
        for (double value : latencies_us) sum += value;
        return latencies_us.empty() ? 0 : sum / static_cast<double>(latencies_us.size());
    }
};

// User and system time of the whole process so far.
double process_cpu_seconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double micros_since(Clock::time_point start) {
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// One client thread's loop: `setup` once, then `step` until the deadline. `step` returns the
// number of requests it completed (0 on failure).
using Setup = std::function<std::shared_ptr<void>()>;
using Step = std::function<bool(std::shared_ptr<void>&)>;

Figures run_load(int connections, double seconds, const Setup& setup, const Step& step) {
    std::vector<Figures> per_thread(static_cast<std::size_t>(connections));
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    Clock::time_point deadline;
    std::vector<std::thread> threads;
    for (int i = 0; i < connections; ++i) {
        threads.emplace_back([&, i] {
            pthread_setname_np(pthread_self(), "bench-client");
            Figures& mine = per_thread[static_cast<std::size_t>(i)];
            std::shared_ptr<void> state = setup ? setup() : nullptr;
            ++ready;
            while (!go.load()) std::this_thread::yield();
            while (Clock::now() < deadline) {
                auto start = Clock::now();
                if (step(state)) {
                    ++mine.requests;
                    mine.latencies_us.push_back(micros_since(start));
                } else {
                    ++mine.failures;
                    if (setup) state = setup();
                }
            }
        });
    }
    while (ready.load() < connections) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    auto start = Clock::now();
    const double cpu_start = process_cpu_seconds();
    deadline = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    go = true;
    for (auto& thread : threads) thread.join();
    Figures all;
    all.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    all.cpu_seconds = process_cpu_seconds() - cpu_start;
    for (auto& figures : per_thread) {
        all.requests += figures.requests;
        all.failures += figures.failures;
        all.latencies_us.insert(all.latencies_us.end(), figures.latencies_us.begin(),
                                figures.latencies_us.end());
    }
    return all;
}

void print_row(const char* name, Figures& figures) {
    std::printf(
        "  %-34s %9.0f req/s   p50 %8.0f us   p99 %8.0f us   cpu %6.0f us/req   (%zu requests, %zu "
        "failures)\n",
        name, figures.rate(), figures.percentile(0.50), figures.percentile(0.99),
        figures.cpu_us_per_request(), figures.requests, figures.failures);
}

asio::awaitable<void> drain(proxy::EventReceiver receiver, std::shared_ptr<std::atomic<std::size_t>> count) {
    for (;;) {
        auto event = co_await receiver.receive();
        if (!event) co_return;
        ++*count;
    }
}

const std::string request_text = "GET /bench HTTP/1.1\r\nHost: bench\r\n\r\n";

bool one_request(testing::TlsClient& tls) {
    auto reply = tls.exchange(request_text);
    return reply && reply->status == 200;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    bench::Arguments arguments(argc, argv, usage);
    while (arguments.next()) {
        const std::string& flag = arguments.flag();
        if (flag == "--seconds")
            options.seconds = std::atof(arguments.value().c_str());
        else if (flag == "--connections")
            options.connections = std::atoi(arguments.value().c_str());
        else if (flag == "--samples")
            options.samples = std::atoi(arguments.value().c_str());
        else if (flag == "--only")
            options.only = arguments.value();
        else
            arguments.unknown();
    }

    // A private temporary directory, so a private CA folder created by the first CONNECT.
    std::string pattern = (std::filesystem::temp_directory_path() / "nimbrel-https-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return 1;
    const std::filesystem::path temp = pattern;
    ::setenv("TMPDIR", temp.c_str(), 1);

    testing::TestAuthority upstream_root;
    testing::TlsUpstream::Options upstream_options;
    upstream_options.identity = upstream_root.issue({"127.0.0.1"});
    upstream_options.threads = static_cast<std::size_t>(options.connections) * 3 + 16;
    upstream_options.record_requests = false;
    upstream_options.respond = [](const testing::HttpMessage&) {
        testing::CannedReply reply;
        reply.headers = {{"Content-Type", "application/json"}};
        reply.body = "{\"ok\":true,\"payload\":\"" + std::string(512, 'x') + "\"}";
        return reply;
    };
    testing::TlsUpstream upstream(upstream_options);
    const std::string authority = "127.0.0.1:" + std::to_string(upstream.port());

    auto trust = cert::trust_anchors_with_extra_pem(upstream_root.cert_pem());
    if (!trust) {
        std::fprintf(stderr, "trust anchors: %s\n", trust.error().c_str());
        return 1;
    }
    auto& runtime = platform::Runtime::shared();
    auto [sender, receiver] = proxy::make_capture_channel(runtime.executor());
    auto event_count = std::make_shared<std::atomic<std::size_t>>(0);
    platform::spawn_reporting(runtime.executor(), drain(std::move(receiver), event_count), "bench events");
    model::AppSettings settings;
    settings.listenAddress = "127.0.0.1";
    settings.port = 0;
    auto started =
        platform::block_on(runtime.executor(), proxy::start_proxy(settings, std::move(sender), trust.value(),
                                                                  {runtime, platform::system_temp_dir()}));
    if (!started) {
        std::fprintf(stderr, "engine: %s\n", started.error().c_str());
        return 1;
    }
    proxy::ProxyHandle handle = std::move(started.value());
    const std::uint16_t proxy_port = handle.local_endpoint().port();

    // Warm up: creates the root and the host certificate of the upstream's address.
    {
        testing::ProxyTunnelClient warm(proxy_port);
        auto reply = warm.send_connect(authority);
        if (!reply || reply->status != 200) {
            std::fprintf(stderr, "warm-up CONNECT failed\n");
            return 1;
        }
    }
    const std::string our_root =
        testing::read_file_text((temp / "nimbrel-capture-ca" / "ca_cert.pem").string());
    // Clients keep their settings across connections, as browsers do.
    auto trusts_upstream = std::make_shared<const testing::TlsClientContext>(upstream_root.cert_pem());
    auto trusts_proxy = std::make_shared<const testing::TlsClientContext>(our_root);

    std::printf("HTTPS through the proxy: %d connections, %.1f s per phase, %u CPUs\n", options.connections,
                options.seconds, std::thread::hardware_concurrency());

    // Bound: a new TLS connection straight to the upstream for every request.
    auto wanted = [&](const char* phase) { return options.only.empty() || options.only == phase; };
    Figures bound;
    if (wanted("bound"))
        bound = run_load(options.connections, options.seconds, nullptr, [&](std::shared_ptr<void>&) {
            auto connection = testing::TestSocket::connect(upstream.port());
            testing::TlsClient tls(connection, trusts_upstream, "127.0.0.1");
            return tls.handshake() && one_request(tls);
        });

    struct Tunnel {
        testing::ProxyTunnelClient client;
        bool open = false;
        explicit Tunnel(std::uint16_t port) : client(port) {}
    };
    Figures per_tunnel;
    if (wanted("per-tunnel"))
        per_tunnel = run_load(
            options.connections, options.seconds,
            [&]() -> std::shared_ptr<void> {
                auto tunnel = std::make_shared<Tunnel>(proxy_port);
                tunnel->open = tunnel->client.open(authority, trusts_proxy, "127.0.0.1");
                return tunnel;
            },
            [&](std::shared_ptr<void>& state) {
                auto* tunnel = static_cast<Tunnel*>(state.get());
                return tunnel->open && one_request(tunnel->client.tls());
            });

    Figures new_tunnel;
    if (wanted("new-tunnel"))
        new_tunnel = run_load(options.connections, options.seconds, nullptr, [&](std::shared_ptr<void>&) {
            testing::ProxyTunnelClient client(proxy_port);
            return client.open(authority, trusts_proxy, "127.0.0.1") && one_request(client.tls());
        });

    // Host certificate issuance: CONNECT + handshake to a never-seen name against a cached
    // one, alternated so that both see the same machine state.
    Figures never_seen;
    Figures cached;
    auto connect_and_handshake = [&](const std::string& host, Figures& into) {
        auto start = Clock::now();
        testing::ProxyTunnelClient client(proxy_port);
        auto reply = client.send_connect(host + ":443");
        bool ok = reply && reply->status == 200 && client.start_tls(trusts_proxy, host);
        if (ok) {
            into.latencies_us.push_back(micros_since(start));
            ++into.requests;
        } else {
            ++into.failures;
        }
    };
    connect_and_handshake("cached.bench.test", cached);  // issues it once
    cached = Figures{};
    for (int i = 0; wanted("issuance") && i < options.samples; ++i) {
        connect_and_handshake("n" + std::to_string(i) + ".never-seen.bench.test", never_seen);
        connect_and_handshake("cached.bench.test", cached);
    }

    std::printf("\nRequests (each decrypted request opens a fresh upstream TLS connection):\n");
    print_row("bound: new TLS straight to upstream", bound);
    print_row("proxy: many requests per tunnel", per_tunnel);
    print_row("proxy: new tunnel per request", new_tunnel);
    const double per_tunnel_ratio = bound.rate() > 0 ? per_tunnel.rate() / bound.rate() : 0;
    const double new_tunnel_ratio = bound.rate() > 0 ? new_tunnel.rate() / bound.rate() : 0;
    std::printf("  many per tunnel / bound = %.2f (target >= 0.80) %s\n", per_tunnel_ratio,
                per_tunnel_ratio >= 0.8 ? "ok" : "MISSED");
    std::printf("  new tunnel per request / bound = %.2f (target >= 0.40) %s\n", new_tunnel_ratio,
                new_tunnel_ratio >= 0.4 ? "ok" : "MISSED");

    const double never_seen_p50 = never_seen.percentile(0.5);
    const double cached_p50 = cached.percentile(0.5);
    std::printf("\nFirst CONNECT + handshake (%d samples each, sequential):\n", options.samples);
    std::printf("  never-seen host: p50 %8.0f us  mean %8.0f us  p99 %8.0f us  (%zu failures)\n",
                never_seen_p50, never_seen.mean(), never_seen.percentile(0.99), never_seen.failures);
    std::printf("  cached host:     p50 %8.0f us  mean %8.0f us  p99 %8.0f us  (%zu failures)\n", cached_p50,
                cached.mean(), cached.percentile(0.99), cached.failures);
    const double issuance_slowdown = cached_p50 > 0 ? never_seen_p50 / cached_p50 - 1.0 : 0;
    std::printf("  never-seen slower by %.1f%% at p50 (target <= 10%%) %s\n", issuance_slowdown * 100,
                issuance_slowdown <= 0.10 ? "ok" : "MISSED");
    std::printf("\ncapture events received: %zu\n", event_count->load());

    (void)proxy::stop_proxy_on_exit(runtime, std::move(handle));
    std::error_code ignored;
    std::filesystem::remove_all(temp, ignored);
    return 0;
}
