// The command and event bridge between the page and the shell, driven from the page's side of
// the stand-in web view.
#include <string>
#include <thread>

#include "platform/utf16.h"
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
