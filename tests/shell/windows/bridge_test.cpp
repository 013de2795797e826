// The command and event bridge between the page and the shell, driven from the page's side of
// the stand-in web view.
#include <atomic>
#include <string>
#include <thread>

#include "platform/utf16.h"
#include "shell/app_windows.h"
#include "shell_harness.h"

namespace nimbrel::shell::testing {
namespace {

using Bridge = ShellTest;

TEST_F(Bridge, CommandsOfTheOwnPagesAreAnsweredAndNoOthers) {
    auto app = assemble();
    ASSERT_TRUE(app);
    run(*app, [&](App& running) {
        Page page(fake_, running.bridge_token());
        Page impostor(fake_, "0123456789abcdef0123456789abcdef", "1mp-057e");

        // Nothing of these reaches a command: another origin, a wrong token, a message that
        // is not a string, a malformed one.
        const auto foreign = page.send("get_app_status", Json::object(), L"https://example.com/index.html");
        const auto lookalike =
            page.send("get_app_status", Json::object(), L"https://nimbrel.localhost.evil.example/index.html");
        const auto forged = impostor.send("get_app_status");
        const Page::Call as_object = page.next_call();
        EXPECT_TRUE(fake_.post_web_message_json(
            app_address(), platform::wide_text(page.message("get_app_status", Json::object(), as_object))));
        EXPECT_TRUE(fake_.post_web_message(app_address(), L"{\"t\":"));

        // Commands of the program and of the framework, answered in order after those.
        const auto status = page.send("get_app_status");
        const auto trace = page.send("startup_trace_from_frontend", Json{{"label", "bridge test"}});
        const auto unknown = page.send("no_such_command");
        const auto version = page.send("plugin:app|version");

        const auto status_reply = page.reply(status);
        ASSERT_TRUE(status_reply);
        EXPECT_TRUE(status_reply->resolved);
        EXPECT_EQ(status_reply->value.at("captureStatus"), "stopped") << status_reply->value.dump();
        const auto trace_reply = page.reply(trace);
        ASSERT_TRUE(trace_reply);
        EXPECT_TRUE(trace_reply->resolved);
        EXPECT_TRUE(trace_reply->value.is_null());
        const auto unknown_reply = page.reply(unknown);
        ASSERT_TRUE(unknown_reply);
        EXPECT_FALSE(unknown_reply->resolved);
        EXPECT_EQ(unknown_reply->value, "Command no_such_command not found");
        const auto version_reply = page.reply(version);
        ASSERT_TRUE(version_reply);
        EXPECT_TRUE(version_reply->resolved);
        EXPECT_EQ(version_reply->value, "0.1.0");

        EXPECT_FALSE(page.delivered_reply(foreign));
        EXPECT_FALSE(page.delivered_reply(lookalike));
        EXPECT_FALSE(impostor.delivered_reply(forged));
        EXPECT_FALSE(page.delivered_reply(as_object));
        // Every delivery went to the page's own document.
        for (const auto& item : delivered(fake_)) EXPECT_EQ(item.at("d"), page.document()) << item.dump();
    });
}

TEST_F(Bridge, FrameworkCommandsRunOnlyAsGranted) {
    struct Case {
        const char* command;
        Json args;
        bool granted;
    };
    const Case cases[] = {
        {"plugin:window|close", Json::object(), false},
        {"plugin:window|set_title", Json{{"value", "x"}}, false},
        {"plugin:dialog|open", Json::object(), false},
        {"plugin:dialog|message", Json{{"message", "x"}}, false},
        {"plugin:opener|open_url", Json{{"url", "http://127.0.0.1:9/"}}, false},
        {"plugin:shell|execute", Json::object(), false},
        {"plugin:app|version", Json::object(), true},
        {"plugin:app|name", Json::object(), true},
        {"plugin:path|basename", Json{{"path", "C:\\a\\b.txt"}}, true},
    };
    auto app = assemble();
    ASSERT_TRUE(app);
    run(*app, [&](App& running) {
        Page page(fake_, running.bridge_token());
        for (const auto& c : cases) {
            SCOPED_TRACE(c.command);
            const auto reply = page.reply(page.send(c.command, c.args));
            ASSERT_TRUE(reply);
            if (c.granted) {
                EXPECT_TRUE(reply->resolved) << reply->value.dump();
            } else {
                EXPECT_FALSE(reply->resolved);
                EXPECT_EQ(reply->value, std::string(c.command) + " not allowed on window \"main\"");
            }
        }
        // The window is still there: the refused close did nothing.
        EXPECT_NE(main_window(running), nullptr);
        EXPECT_FALSE(running.exiting());
    });
}

TEST_F(Bridge, EventsReachTheListenersUntilTheyUnlisten) {
    constexpr std::uint32_t handler = 4242;
    constexpr std::uint32_t other_handler = 4343;
    auto app = assemble();
    ASSERT_TRUE(app);
    run(*app, [&](App& running) {
        Page page(fake_, running.bridge_token());
        const auto listened = page.reply(
            page.send("plugin:event|listen", Json{{"event", "capture://ping"}, {"handler", handler}}));
        ASSERT_TRUE(listened);
        ASSERT_TRUE(listened->resolved);
        const auto event_id = listened->value.get<std::uint32_t>();
        const auto other = page.reply(
            page.send("plugin:event|listen", Json{{"event", "capture://other"}, {"handler", other_handler}}));
        ASSERT_TRUE(other && other->resolved);

        running.emit("capture://ping", Json{{"n", 1}, {"text", "grüß"}});
        // The reply of a later command comes after the event.
        ASSERT_TRUE(page.reply(page.send("get_app_status")));
        auto events = page.events_for(handler);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].event, "capture://ping");
        EXPECT_EQ(events[0].id, event_id);
        EXPECT_EQ(events[0].payload, (Json{{"n", 1}, {"text", "grüß"}}));
        EXPECT_TRUE(page.events_for(other_handler).empty());

        const auto unlistened = page.reply(
            page.send("plugin:event|unlisten", Json{{"event", "capture://ping"}, {"eventId", event_id}}));
        ASSERT_TRUE(unlistened && unlistened->resolved);
        running.emit("capture://ping", Json{{"n", 2}});
        running.emit("capture://other", Json{{"n", 3}});
        ASSERT_TRUE(page.reply(page.send("get_app_status")));
        EXPECT_EQ(page.events_for(handler).size(), 1u) << "an event after unlisten";
        ASSERT_EQ(page.events_for(other_handler).size(), 1u);
        EXPECT_EQ(page.events_for(other_handler)[0].payload, (Json{{"n", 3}}));
    });
}

TEST_F(Bridge, EventsFromOtherThreadsArriveInOrder) {
    constexpr std::uint32_t handler = 51;
    constexpr int count = 200;
    auto app = assemble();
    ASSERT_TRUE(app);
    run(*app, [&](App& running) {
        Page page(fake_, running.bridge_token());
        ASSERT_TRUE(page.reply(
            page.send("plugin:event|listen", Json{{"event", "capture://burst"}, {"handler", handler}})));
        std::thread sender([&] {
            for (int i = 0; i < count; ++i) running.emit("capture://burst", Json(i));
        });
        sender.join();
        FakeWebView2::pump_until([&] { return page.events_for(handler).size() >= count; });
        const auto events = page.events_for(handler);
        ASSERT_EQ(events.size(), static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) EXPECT_EQ(events[i].payload, Json(i));
    });
}

// The bridge script goes into every document of every frame, so it carries no token; the
// token is handed only to the application's own document while it is the top document.
TEST_F(Bridge, TheTokenReachesOnlyTheOwnTopDocument) {
    const std::wstring request = L"__NIMBREL_IPC_TOKEN__?";
    auto app = assemble();
    ASSERT_TRUE(app);
    run(*app, [&](App& running) {
        const std::wstring answer = L"__NIMBREL_IPC_TOKEN__=" + platform::wide_text(running.bridge_token());
        for (const auto& script : fake_.document_created_scripts())
            EXPECT_EQ(platform::utf8_text(script).find(running.bridge_token()), std::string::npos);

        // Another origin's document, and a look-alike of the own one, ask in vain.
        EXPECT_TRUE(fake_.post_web_message(L"https://example.com/index.html", request));
        EXPECT_TRUE(fake_.post_web_message(L"https://nimbrel.localhost.evil.example/index.html", request));
        EXPECT_TRUE(fake_.posted_web_messages().empty());

        // The own top document is answered, each time it asks (each new document does).
        EXPECT_TRUE(fake_.post_web_message(app_address(), request));
        EXPECT_EQ(fake_.posted_web_messages(), std::vector<std::wstring>{answer});

        // While the view shows another document, a request in the own origin's name gets
        // nothing: the answer would go to that document.
        EXPECT_TRUE(fake_.navigate_from_page(L"about:blank"));
        EXPECT_TRUE(fake_.post_web_message(app_address(), request));
        EXPECT_EQ(fake_.posted_web_messages().size(), 1u);

        // Back on an own page, with the token it was given, the page's commands are answered.
        EXPECT_TRUE(fake_.navigate_from_page(app_address(L"/settings")));
        EXPECT_TRUE(fake_.post_web_message(app_address(L"/settings"), request));
        EXPECT_EQ(fake_.posted_web_messages(), (std::vector<std::wstring>{answer, answer}));
        Page page(fake_, running.bridge_token());
        const auto status =
            page.reply(page.send("get_app_status", Json::object(), app_address(L"/settings")));
        ASSERT_TRUE(status);
        EXPECT_TRUE(status->resolved);
    });
}

std::atomic<int> wake_posts{0};

// Fails the first wake-up as a full message queue does, then posts as usual.
BOOL WINAPI refuse_first_wake(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (wake_posts.fetch_add(1) == 0) {
        SetLastError(ERROR_NOT_ENOUGH_QUOTA);
        return FALSE;
    }
    return PostMessageW(window, message, wparam, lparam);
}

// A wake-up of the main thread that could not be posted is asked for again by the next post:
// neither that task nor any later one is left waiting.
TEST_F(Bridge, AWakeUpThatCouldNotBePostedIsAskedForAgain) {
    auto app = assemble();
    ASSERT_TRUE(app);
    run(*app, [&](App& running) {
        wake_posts = 0;
        use_wake_poster(&refuse_first_wake);
        std::atomic<int> ran{0};
        std::thread([&] { running.main_queue().post([&] { ++ran; }); }).join();
        EXPECT_EQ(wake_posts.load(), 1);
        EXPECT_EQ(running.main_queue().pending(), 1u);
        std::thread([&] { running.main_queue().post([&] { ++ran; }); }).join();
        EXPECT_EQ(wake_posts.load(), 2);
        EXPECT_TRUE(FakeWebView2::pump_until([&] { return ran.load() == 2; }));
        use_wake_poster(nullptr);
    });
    use_wake_poster(nullptr);
}

TEST_F(Bridge, OnlyTheOwnPagesAndBlankOnesAreShown) {
    auto app = assemble();
    ASSERT_TRUE(app);
    run(*app, [&](App& running) {
        const std::wstring start = fake_.source();
        const wchar_t* const foreign[] = {
            L"https://example.com/",
            L"https://nimbrel.localhost.evil.example/",
            L"http://nimbrel.localhost/index.html",
            L"file:///C:/windows/win.ini",
            L"javascript:alert(1)",
        };
        for (const wchar_t* uri : foreign) {
            EXPECT_FALSE(fake_.navigate_from_page(uri, true)) << platform::utf8_text(uri);
            EXPECT_EQ(fake_.source(), start);
        }
        // New windows are refused, whatever they would show.
        EXPECT_TRUE(fake_.open_new_window(L"https://example.com/"));
        EXPECT_TRUE(fake_.open_new_window(app_address(L"/about")));
        EXPECT_EQ(own_program_windows().size(), 1u);

        // A blank page may be shown; its messages reach no command, whatever they claim.
        EXPECT_TRUE(fake_.navigate_from_page(L"about:blank"));
        Page page(fake_, running.bridge_token());
        const auto from_blank = page.send("get_app_status");
        EXPECT_TRUE(fake_.navigate_from_page(app_address(L"/settings")));
        const auto from_own = page.send("get_app_status");
        ASSERT_TRUE(page.reply(from_own));
        EXPECT_FALSE(page.delivered_reply(from_blank));
    });
}

TEST_F(Bridge, ThePageCannotCloseItsWindow) {
    auto app = assemble();
    ASSERT_TRUE(app);
    const RunEnd end = run(*app, [&](App& running) {
        HWND window = main_window(running);
        EXPECT_TRUE(fake_.close_requested());
        // Whatever the request would have set off has run once the page's next command is answered.
        Page page(fake_, running.bridge_token());
        ASSERT_TRUE(page.reply(page.send("get_app_status")));
        EXPECT_EQ(main_window(running), window);
        EXPECT_TRUE(IsWindow(window));
        EXPECT_FALSE(running.exiting());
        EXPECT_EQ(run_events_, (std::vector{RunEvent::Kind::Ready}));
    });
    EXPECT_FALSE(end.fault) << *end.fault;
    EXPECT_EQ(end.exit_code, 0);
    // The run ended when the harness closed the window, as the user does.
    EXPECT_EQ(run_events_,
              (std::vector{RunEvent::Kind::Ready, RunEvent::Kind::ExitRequested, RunEvent::Kind::Exit}));
}

}  // namespace
}  // namespace nimbrel::shell::testing
