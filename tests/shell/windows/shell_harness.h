// The Windows shell run as the program assembles it (shell::assemble_app and
// shell::handle_run_event), on the test thread, against the stand-in web view runtime: a small
// set of interface files, a private temporary directory, the page's side of the bridge, and a
// run that is bounded in time and always ends by closing the main window.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fake_webview2.h"
#include "model/json.h"
#include "platform/facilities.h"
#include "platform/temp_dir.h"
#include "shell/app.h"
#include "shell/assets.h"
#include "support/scratch.h"

namespace nimbrel::shell::testing {

using model::Json;

/// Interface files, compressed with Brotli's encoder when the store is made.
class TestAssetStore {
public:
    /// `files`: key ("/index.html") and content, in any order.
    explicit TestAssetStore(std::vector<std::pair<std::string, std::string>> files);
    TestAssetStore(const TestAssetStore&) = delete;
    TestAssetStore& operator=(const TestAssetStore&) = delete;

    /// The table over this store (which must outlive it).
    EmbeddedAssetTable table() const { return EmbeddedAssetTable(entries_); }
    /// The content of `key` as it was given.
    const std::string& content(std::string_view key) const;

private:
    std::vector<std::pair<std::string, std::string>> files_;
    std::vector<std::vector<std::uint8_t>> compressed_;
    std::vector<EmbeddedAsset> entries_;
};

/// The interface files of every test's application.
const TestAssetStore& interface_files();

/// An address of the application's own origin as the web view reports it.
std::wstring app_address(std::wstring_view path = L"/index.html");

/// The main window's native window, or null.
HWND main_window(const App& app);

/// The top-level windows of the program's window class that this thread owns.
std::vector<HWND> own_program_windows();

/// Every entry of every delivery script the shell had the page run, in order.
std::vector<Json> delivered(const FakeWebView2& fake);

/// The page's side of the bridge, as src/shell/bridge.js writes its messages.
class Page {
public:
    struct Call {
        std::uint32_t resolve = 0;
        std::uint32_t reject = 0;
    };
    struct Reply {
        bool resolved = false;
        Json value;
    };
    struct Event {
        std::string event;
        std::uint32_t id = 0;
        Json payload;
    };

    Page(FakeWebView2& fake, std::string token, std::string document = "5eed-d0c");

    /// Posts a command from `source` (by default the start page); the ids its reply goes to.
    Call send(std::string_view command, const Json& args = Json::object(),
              std::wstring_view source = app_address());
    /// The message text bridge.js would post for a command.
    std::string message(std::string_view command, const Json& args, const Call& call) const;
    /// A fresh pair of callback ids.
    Call next_call();

    /// The reply delivered for `call`, if any has been.
    std::optional<Reply> delivered_reply(const Call& call) const;
    /// Waits (pumping this thread's messages) for the reply of `call`; nothing after `limit`.
    std::optional<Reply> reply(const Call& call, std::chrono::milliseconds limit = std::chrono::seconds(30));
    /// The events delivered so far to the listener callback `handler`.
    std::vector<Event> events_for(std::uint32_t handler) const;

    const std::string& document() const { return document_; }

private:
    FakeWebView2& fake_;
    std::string token_;
    std::string document_;
    std::uint32_t next_id_ = 7000;
};

/// Each test builds its own application on a fresh FakeWebView2, with this machine's registry,
/// child processes and LAN probe and a temporary directory of its own.
class ShellTest : public ::testing::Test {
protected:
    ShellTest();
    ~ShellTest() override;

    platform::Facilities facilities() const;
    std::filesystem::path temp_dir() const { return scratch_.path() / "tmp"; }
    std::filesystem::path scratch() const { return scratch_.path(); }

    /// The application exactly as start-up assembles it, on facilities() and interface_files().
    std::unique_ptr<App> assemble();

    /// Runs `app` here, with the program's run-event callback. `body` runs on the main thread
    /// once the main window's first page has loaded; after it the main window is closed unless
    /// the run is already ending. A run that does not end in time fails the test and is ended
    /// with a fault.
    RunEnd run(App& app, const std::function<void(App&)>& body = {});

    /// The kinds of the run events, in order.
    std::vector<RunEvent::Kind> run_events_;
    FakeWebView2 fake_;

private:
    nimbrel::testing::ScratchDir scratch_{"nimbrel-shell-test"};
    std::unique_ptr<platform::TempDir> temp_dir_;
};

/// The registry values the exit step works on, read straight from the current user's key.
struct ProxyValues {
    std::optional<std::uint32_t> enable;
    std::optional<std::wstring> server;

    bool operator==(const ProxyValues&) const = default;
};
ProxyValues read_proxy_values();
void write_proxy_values(const ProxyValues& values);
void PrintTo(const ProxyValues& values, std::ostream* out);

}  // namespace nimbrel::shell::testing
