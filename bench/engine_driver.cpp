// Development tool: runs the proxy engine alone and prints its capture events.
//
//   engine_driver --listen ADDR --port N [--body-limit-kb N] [--trust-pem FILE] [--quiet | --store]
//
// Prints "listening on HOST:PORT" (the bound port) once it accepts, then one JSON line per
// capture event: {"event":"created"|"updated","session":{...}} or {"event":"error","error":"..."}.
// With --quiet it only counts them and prints the totals when it stops. With --store the
// events go through capture control's own consumer into a session store, and every payload
// is serialised as for the window; it prints the totals when it stops. SIGINT or SIGTERM
// stops it; on Windows a console control event (Ctrl+C, Ctrl+Break) or the end of its
// standard input does.

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iostream>
#include <sstream>
#include <string>

#include "capture/app_state.h"
#include "capture/consumer.h"
#include "capture/event_sink.h"
#include "cert/trust_anchors.h"
#include "model/json.h"
#include "platform/block_on.h"
#include "platform/runtime.h"
#include "platform/stop_request.h"
#include "platform/temp_dir.h"
#include "proxy/capture_event.h"
#include "proxy/events.h"
#include "proxy/proxy.h"
#include "support/arguments.h"

namespace asio = boost::asio;
using namespace nimbrel;

namespace {

struct Options {
    std::string listen = "127.0.0.1";
    std::uint16_t port = 8899;
    std::uint32_t body_limit_kb = 512;
    std::string trust_pem;
    bool quiet = false;
    bool store = false;
};

constexpr bench::Usage usage{
    "engine_driver",
    "engine_driver --listen ADDR --port N [--body-limit-kb N] [--trust-pem FILE] [--quiet | --store]"};

Options parse(int argc, char** argv) {
    Options options;
    bench::Arguments arguments(argc, argv, usage);
    while (arguments.next()) {
        const std::string& arg = arguments.flag();
        if (arg == "--listen") {
            options.listen = arguments.value();
        } else if (arg == "--port") {
            options.port = static_cast<std::uint16_t>(arguments.number(65535));
        } else if (arg == "--body-limit-kb") {
            options.body_limit_kb = static_cast<std::uint32_t>(arguments.number(0xFFFFFFFFul));
        } else if (arg == "--trust-pem") {
            options.trust_pem = arguments.value();
        } else if (arg == "--quiet") {
            options.quiet = true;
        } else if (arg == "--store") {
            options.store = true;
        } else {
            arguments.unknown();
        }
    }
    return options;
}

struct Totals {
    std::atomic<std::uint64_t> created{0};
    std::atomic<std::uint64_t> updated{0};
    std::atomic<std::uint64_t> errors{0};
};

// Counts what capture control would hand to the window, payloads already serialised.
class CountingSink final : public capture::EventSink {
public:
    explicit CountingSink(Totals* totals) : totals_(totals) {}
    void emit(std::string_view event, const model::Json& payload) override {
        emit_text(event, model::to_compact_json(payload));
    }
    void emit_text(std::string_view event, std::string) override {
        if (event == capture::event_session_created) ++totals_->created;
        if (event == capture::event_session_updated) ++totals_->updated;
    }

private:
    Totals* totals_;
};

std::string event_line(const proxy::CaptureEvent& event) {
    model::Json line = model::Json::object();
    switch (event.kind) {
        case proxy::CaptureEvent::Kind::SessionCreated:
            line["event"] = "created";
            line["session"] = model::to_json(event.session);
            break;
        case proxy::CaptureEvent::Kind::SessionUpdated:
            line["event"] = "updated";
            line["session"] = model::to_json(event.session);
            break;
        case proxy::CaptureEvent::Kind::Error:
            line["event"] = "error";
            line["error"] = event.error;
            break;
    }
    return model::to_compact_json(line);
}

asio::awaitable<void> consume(proxy::EventReceiver receiver, bool quiet, Totals* totals,
                              std::shared_ptr<std::promise<void>> ended) {
    while (auto event = co_await receiver.receive()) {
        switch (event->kind) {
            case proxy::CaptureEvent::Kind::SessionCreated:
                ++totals->created;
                break;
            case proxy::CaptureEvent::Kind::SessionUpdated:
                ++totals->updated;
                break;
            case proxy::CaptureEvent::Kind::Error:
                ++totals->errors;
                break;
        }
        if (!quiet) {
            std::string line = event_line(*event);
            line.push_back('\n');
            std::fwrite(line.data(), 1, line.size(), stdout);
            std::fflush(stdout);
        }
    }
    ended->set_value();
}

}  // namespace

int main(int argc, char** argv) {
    Options options = parse(argc, argv);

    std::shared_ptr<const cert::TrustAnchors> trust;
    if (options.trust_pem.empty()) {
        trust = cert::builtin_trust_anchors();
    } else {
        std::ifstream file(options.trust_pem, std::ios::binary);
        if (!file) usage.fail("cannot read " + options.trust_pem);
        std::stringstream text;
        text << file.rdbuf();
        auto anchors = cert::trust_anchors_with_extra_pem(text.str());
        if (!anchors) usage.fail(anchors.error());
        trust = anchors.value();
    }

    // Before any runtime thread starts, so that only the wait below sees a stop request.
    platform::prepare_stop_requests();

    platform::Runtime& runtime = platform::Runtime::shared();
    auto [sender, receiver] = proxy::make_capture_channel(runtime.executor());

    model::AppSettings settings;
    settings.listenAddress = options.listen;
    settings.port = options.port;
    settings.maxBodySizeKb = options.body_limit_kb;
    auto started = platform::block_on(
        runtime.executor(),
        proxy::start_proxy(settings, std::move(sender), trust, {runtime, platform::system_temp_dir()}));
    if (!started) {
        std::fprintf(stderr, "%s\n", started.error().c_str());
        return 1;
    }
    proxy::ProxyHandle handle = std::move(started.value());

    Totals totals;
    auto ended = std::make_shared<std::promise<void>>();
    auto consumer_end = ended->get_future();
    std::shared_ptr<capture::AppState> state;
    if (options.store) {
        state = capture::AppState::with_certificate_status("untrusted");
        capture::spawn_capture_event_consumer(runtime.executor(), std::make_shared<CountingSink>(&totals),
                                              std::move(receiver), state->status(), state->sessions());
    } else {
        platform::spawn_reporting(
            runtime.executor(), consume(std::move(receiver), options.quiet, &totals, ended), "event printer");
    }

    std::printf("listening on %s\n",
                proxy::format_host_port(options.listen, handle.local_endpoint().port()).c_str());
    std::fflush(stdout);

    platform::wait_for_stop_request();

    (void)proxy::stop_proxy_on_exit(runtime, std::move(handle));
    // Open connections keep the channel alive; give them a moment, then report what came.
    consumer_end.wait_for(std::chrono::seconds(2));
    if (options.quiet || options.store) {
        std::printf("totals: created %llu, updated %llu, errors %llu\n",
                    static_cast<unsigned long long>(totals.created.load()),
                    static_cast<unsigned long long>(totals.updated.load()),
                    static_cast<unsigned long long>(totals.errors.load()));
    }
    std::fflush(stdout);
    std::fflush(stderr);
    // Tasks of still-open connections may run on the shared runtime: leave without tearing it down.
    std::_Exit(0);
}
