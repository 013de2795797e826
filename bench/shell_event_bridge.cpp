// How many events per second the event bridge delivers to a page, in order.
//
// A worker thread emits a burst of events the way capture control does (App::emit from a
// thread that is not the main thread); a page subscribed through the bridge counts them,
// checks that they arrive in emit order and reports back with a command. Needs a display:
//   xvfb-run -a build/bench/shell_event_bridge [events]

#include <brotli/encode.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "model/session.h"
#include "shell/app.h"
#include "shell/window.h"

using namespace nimbrel;
using namespace nimbrel::shell;

namespace {

const char* bench_page = R"HTML(<!doctype html>
<html><head><meta charset="UTF-8"><title>bench</title></head><body><script>
(async () => {
  const ipc = window.__NIMBREL_IPC__;
  const rounds = await ipc.invoke("bench_rounds", {});
  for (const round of rounds) {
    let received = 0, inOrder = true;
    const started = performance.now();
    const done = new Promise((resolve) => {
      const handler = ipc.transformCallback((message) => {
        if (message.payload.seq !== received) inOrder = false;
        received++;
        if (received === round.count) resolve();
      }, false);
      ipc.invoke("plugin:event|listen", { event: "bench://event", target: { kind: "Any" }, handler })
        .then((eventId) => { round.eventId = eventId; return ipc.invoke("bench_emit", round); });
    });
    await done;
    await ipc.invoke("plugin:event|unlisten", { event: "bench://event", eventId: round.eventId });
    await ipc.invoke("bench_round_done", { name: round.name, received, inOrder, pageMs: performance.now() - started });
  }
  await ipc.invoke("bench_finished", {});
})();
</script></body></html>)HTML";

std::vector<std::uint8_t> compress(std::string_view text) {
    std::size_t size = BrotliEncoderMaxCompressedSize(text.size());
    std::vector<std::uint8_t> out(size);
    BrotliEncoderCompress(5, 22, BROTLI_MODE_TEXT, text.size(),
                          reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data());
    out.resize(size);
    return out;
}

model::Json session_payload(int seq) {
    model::SessionDetail detail;
    detail.id = "5f0e7d0c-1c1f-4a55-9a43-" + std::to_string(100000000000 + seq);
    detail.method = "GET";
    detail.status = 200;
    detail.scheme = "HTTPS";
    detail.host = "api.example.test";
    detail.path = "/v1/users?page=" + std::to_string(seq);
    detail.contentType = "application/json";
    detail.size = 1842;
    detail.durationMs = 126;
    detail.startedAt = "10:24:12";
    detail.decrypted = true;
    detail.url = "https://api.example.test" + detail.path;
    detail.remoteAddress = "127.0.0.1:53122";
    detail.requestHeaders = {{"accept", "application/json"}, {"user-agent", "bench"}};
    detail.responseHeaders = {{"content-type", "application/json"}, {"cache-control", "no-cache"}};
    detail.requestBodyKind = "empty";
    detail.responseBodyKind = "json";
    detail.responseBody = R"({"users":[{"id":1,"name":"张三"}],"page":1,"total":1200,"note":")" +
                          std::string(600, 'x') + R"("})";
    auto json = model::to_json(detail);
    json["seq"] = seq;
    return json;
}

struct Round {
    std::string name;
    int count;
    bool session_sized;
};

std::chrono::steady_clock::time_point round_start;
std::atomic<std::chrono::steady_clock::duration> emitted_after{};

}  // namespace

int main(int argc, char** argv) {
    const int events = argc > 1 ? std::atoi(argv[1]) : 20000;
    const std::vector<Round> rounds = {
        {"small payload (seq only)", events, false},
        {"session-sized payload (~1.5 KB)", events, true},
    };
    static const auto page = compress(bench_page);
    static const EmbeddedAsset entries[] = {{"/index.html", page}};

    AppBuilder builder;
    builder.setup([](App& app) -> Result<void> {
        auto window = WindowBuilder(app, "main", "index.html").title("bench").inner_size(400, 300).build();
        if (!window) return make_error(window.error());
        return {};
    });
    builder.invoke_handler([&rounds](App& app, Invocation invocation) {
        const auto& command = invocation.command;
        if (command == "bench_rounds") {
            model::Json list = model::Json::array();
            for (const auto& r : rounds)
                list.push_back({{"name", r.name}, {"count", r.count}, {"session", r.session_sized}});
            invocation.responder.resolve(list);
        } else if (command == "bench_emit") {
            const int count = invocation.args.value("count", 0);
            const bool session = invocation.args.value("session", false);
            invocation.responder.resolve(nullptr);
            round_start = std::chrono::steady_clock::now();
            App* target = &app;
            std::thread([target, count, session] {
                for (int i = 0; i < count; ++i)
                    target->emit("bench://event", session ? session_payload(i) : model::Json{{"seq", i}});
                emitted_after = std::chrono::steady_clock::now() - round_start;
            }).detach();
        } else if (command == "bench_round_done") {
            const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - round_start).count();
            const int received = invocation.args.value("received", 0);
            std::printf(
                "%-34s %7d events in %7.3f s = %9.0f events/s, in order: %s (sender done after %.3f s)\n",
                invocation.args.value("name", std::string()).c_str(), received, seconds, received / seconds,
                invocation.args.value("inOrder", false) ? "yes" : "NO",
                std::chrono::duration<double>(emitted_after.load()).count());
            std::fflush(stdout);
            invocation.responder.resolve(nullptr);
        } else if (command == "bench_finished") {
            invocation.responder.resolve(nullptr);
            app.request_exit();
        } else {
            invocation.responder.reject("Command " + command + " not found");
        }
    });

    AppContext context = build_app_context(EmbeddedAssetTable(entries));
    auto app = builder.build(std::move(context));
    if (!app) {
        std::fprintf(stderr, "%s\n", app.error().c_str());
        return 1;
    }
    // Bounded: a bridge that loses or stalls events must not hang the run.
    std::thread([] {
        std::this_thread::sleep_for(std::chrono::minutes(3));
        std::fprintf(stderr, "bench timed out\n");
        std::_Exit(1);
    }).detach();
    app.value().release()->run([](App&, RunEvent&) {});
}
