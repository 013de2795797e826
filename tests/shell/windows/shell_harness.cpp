#include "shell_harness.h"

#include <brotli/encode.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <thread>

#include "platform/child_process.h"
#include "platform/lan_probe.h"
#include "platform/registry.h"
#include "platform/system_programs.h"
#include "platform/utf16.h"
#include "shell/app_windows.h"
#include "shell/startup.h"
#include "shell/webview_com.h"
#include "shell/window.h"
#include "shell/window_windows.h"

namespace nimbrel::shell::testing {

namespace {

// Far above what a run takes under Wine on a loaded machine (a few seconds).
constexpr auto run_limit = std::chrono::seconds(120);

constexpr const wchar_t* internet_settings =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
constexpr const wchar_t* proxy_enable = L"ProxyEnable";
constexpr const wchar_t* proxy_server = L"ProxyServer";

std::vector<std::uint8_t> brotli(std::string_view content) {
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(content.size()) + 16);
    std::size_t size = out.size();
    if (!BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                               content.size(), reinterpret_cast<const std::uint8_t*>(content.data()), &size,
                               out.data()))
        throw std::runtime_error("Brotli could not compress a test file");
    out.resize(size);
    return out;
}

// The JSON text of a delivery script: the batch is one single-quoted string literal in which
// the shell escaped backslashes and single quotes.
std::optional<std::string> batch_of(std::string_view script) {
    static constexpr std::string_view head =
        "window.__NIMBREL_IPC_DELIVER__&&window.__NIMBREL_IPC_DELIVER__(JSON.parse('";
    static constexpr std::string_view tail = "'));";
    if (!script.starts_with(head) || !script.ends_with(tail)) return std::nullopt;
    script = script.substr(head.size(), script.size() - head.size() - tail.size());
    std::string json;
    for (std::size_t at = 0; at < script.size(); ++at) {
        if (script[at] == '\\' && at + 1 < script.size()) ++at;
        json += script[at];
    }
    return json;
}

}  // namespace

TestAssetStore::TestAssetStore(std::vector<std::pair<std::string, std::string>> files)
    : files_(std::move(files)) {
    std::sort(files_.begin(), files_.end());
    for (const auto& [key, content] : files_) compressed_.push_back(brotli(content));
    for (std::size_t i = 0; i < files_.size(); ++i)
        entries_.push_back(EmbeddedAsset{files_[i].first, compressed_[i]});
}

const std::string& TestAssetStore::content(std::string_view key) const {
    for (const auto& [name, content] : files_)
        if (name == key) return content;
    throw std::invalid_argument("no such test file");
}

const TestAssetStore& interface_files() {
    static const TestAssetStore store({
        {"/index.html", "<!doctype html><title>Nimbrel Capture</title><div id=\"root\"></div>"},
        {"/assets/x.js", "document.getElementById('root').textContent = 'ready';"},
        {"/assets/x.css", "body { margin: 0 }"},
        {"/about.html", "<p>about</p>"},
        {"/docs/index.html", "<p>docs</p>"},
        {"/icon.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>"},
        {"/data.bin", std::string("\0\x01\xff\xfe bytes\r\n", 12)},
    });
    return store;
}

std::wstring app_address(std::wstring_view path) {
    return platform::wide_text(app_origin) + std::wstring(path);
}

HWND main_window(const App& app) {
    const Window* window = app.window(main_window_label);
    return window && window->native() ? window->native()->window : nullptr;
}

std::vector<HWND> own_program_windows() {
    std::vector<HWND> found;
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND window, LPARAM list) -> BOOL {
            wchar_t name[64] = {};
            GetClassNameW(window, name, static_cast<int>(std::size(name)));
            if (std::wstring_view(name) == main_window_class)
                reinterpret_cast<std::vector<HWND>*>(list)->push_back(window);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
}

std::vector<Json> delivered(const FakeWebView2& fake) {
    std::vector<Json> items;
    for (const auto& script : fake.executed_scripts()) {
        const auto batch = batch_of(platform::utf8_text(script));
        if (!batch) {
            ADD_FAILURE() << "not a delivery script: " << platform::utf8_text(script);
            continue;
        }
        Json parsed = Json::parse(*batch, nullptr, false);
        if (!parsed.is_array()) {
            ADD_FAILURE() << "a delivery batch that is not a JSON array: " << *batch;
            continue;
        }
        for (auto& item : parsed) items.push_back(std::move(item));
    }
    return items;
}

Page::Page(FakeWebView2& fake, std::string token, std::string document)
    : fake_(fake), token_(std::move(token)), document_(std::move(document)) {}

Page::Call Page::next_call() {
    Call call{next_id_, next_id_ + 1};
    next_id_ += 2;
    return call;
}

std::string Page::message(std::string_view command, const Json& args, const Call& call) const {
    return model::to_compact_json(Json{{"t", token_},
                                       {"d", document_},
                                       {"c", std::string(command)},
                                       {"a", args},
                                       {"r", call.resolve},
                                       {"e", call.reject}});
}

Page::Call Page::send(std::string_view command, const Json& args, std::wstring_view source) {
    const Call call = next_call();
    EXPECT_TRUE(fake_.post_web_message(source, platform::wide_text(message(command, args, call))))
        << "the web view took no message for " << command;
    return call;
}

std::optional<Page::Reply> Page::delivered_reply(const Call& call) const {
    for (const auto& item : delivered(fake_)) {
        if (item.value("d", "") != document_ || !item.contains("c")) continue;
        const auto callback = item.at("c").get<std::uint32_t>();
        if (callback == call.resolve) return Reply{true, item.at("v")};
        if (callback == call.reject) return Reply{false, item.at("v")};
    }
    return std::nullopt;
}

std::optional<Page::Reply> Page::reply(const Call& call, std::chrono::milliseconds limit) {
    FakeWebView2::pump_until([&] { return delivered_reply(call).has_value(); }, limit);
    return delivered_reply(call);
}

std::vector<Page::Event> Page::events_for(std::uint32_t handler) const {
    std::vector<Event> events;
    for (const auto& item : delivered(fake_)) {
        if (item.value("d", "") != document_ || !item.contains("e")) continue;
        for (const auto& listener : item.at("l"))
            if (listener.at(0).get<std::uint32_t>() == handler)
                events.push_back(Event{item.at("e").get<std::string>(), listener.at(1).get<std::uint32_t>(),
                                       item.at("p")});
    }
    return events;
}

ShellTest::ShellTest()
    : temp_dir_(platform::make_temp_dir_at(nimbrel::testing::make_private_dir(scratch_.path() / "tmp"))) {
    use_webview_environment_factory(&FakeWebView2::create_environment);
}

ShellTest::~ShellTest() { use_webview_environment_factory(nullptr); }

platform::Facilities ShellTest::facilities() const {
    return platform::Facilities{platform::system_registry(), *temp_dir_, platform::system_child_processes(),
                                platform::system_lan_probe(), platform::system_programs()};
}

std::unique_ptr<App> ShellTest::assemble() {
    auto app = assemble_app(facilities(), interface_files().table());
    if (!app) {
        ADD_FAILURE() << "the application was not assembled: " << app.error();
        return nullptr;
    }
    return std::move(app).value();
}

RunEnd ShellTest::run(App& app, const std::function<void(App&)>& body) {
    std::mutex mutex;
    std::condition_variable changed;
    bool ended = false;
    std::thread watchdog([&] {
        std::unique_lock lock(mutex);
        if (changed.wait_for(lock, run_limit, [&] { return ended; })) return;
        app.main_queue().post([&app] {
            ADD_FAILURE() << "the run did not end in time";
            app.end_with_fault("the test ran out of time");
        });
    });

    const platform::Facilities machine = facilities();
    RunEnd end = app.run([&](App& running, RunEvent& event) {
        run_events_.push_back(event.kind());
        if (event.kind() == RunEvent::Kind::Ready) {
            running.main_queue().post([&] {
                // The main window's first page is on its way: the stand-in answers it now.
                EXPECT_TRUE(fake_.settle()) << "the first page did not load";
                if (body) body(running);
                if (running.exiting()) return;
                if (HWND window = main_window(running)) PostMessageW(window, WM_CLOSE, 0, 0);
            });
        }
        handle_run_event(running, event, machine);
    });

    {
        std::lock_guard lock(mutex);
        ended = true;
    }
    changed.notify_all();
    watchdog.join();
    return end;
}

namespace {

HKEY open_settings(REGSAM access) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, internet_settings, 0, nullptr, 0, access, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        throw std::runtime_error("the Internet Settings key could not be opened");
    return key;
}

std::optional<std::vector<BYTE>> query(HKEY key, const wchar_t* name, DWORD& type) {
    DWORD size = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return std::nullopt;
    std::vector<BYTE> data(size);
    if (RegQueryValueExW(key, name, nullptr, &type, data.data(), &size) != ERROR_SUCCESS) return std::nullopt;
    data.resize(size);
    return data;
}

}  // namespace

ProxyValues read_proxy_values() {
    HKEY key = open_settings(KEY_READ);
    ProxyValues values;
    DWORD type = 0;
    if (auto data = query(key, proxy_enable, type); data && type == REG_DWORD && data->size() == 4) {
        values.enable = static_cast<std::uint32_t>((*data)[0] | (*data)[1] << 8 | (*data)[2] << 16 |
                                                   static_cast<std::uint32_t>((*data)[3]) << 24);
    }
    if (auto data = query(key, proxy_server, type); data && type == REG_SZ) {
        std::wstring text(reinterpret_cast<const wchar_t*>(data->data()), data->size() / sizeof(wchar_t));
        while (!text.empty() && text.back() == L'\0') text.pop_back();
        values.server = std::move(text);
    }
    RegCloseKey(key);
    return values;
}

void write_proxy_values(const ProxyValues& values) {
    HKEY key = open_settings(KEY_WRITE);
    if (values.enable) {
        const DWORD value = *values.enable;
        RegSetValueExW(key, proxy_enable, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    } else {
        RegDeleteValueW(key, proxy_enable);
    }
    if (values.server) {
        RegSetValueExW(key, proxy_server, 0, REG_SZ, reinterpret_cast<const BYTE*>(values.server->c_str()),
                       static_cast<DWORD>((values.server->size() + 1) * sizeof(wchar_t)));
    } else {
        RegDeleteValueW(key, proxy_server);
    }
    RegCloseKey(key);
}

void PrintTo(const ProxyValues& values, std::ostream* out) {
    *out << "ProxyEnable=" << (values.enable ? std::to_string(*values.enable) : "(none)")
         << " ProxyServer=" << (values.server ? platform::utf8_text(*values.server) : "(none)");
}

}  // namespace nimbrel::shell::testing
