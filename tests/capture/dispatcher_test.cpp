#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <future>
#include <regex>
#include <stdexcept>

#include "capture/capture_fixture.h"
#include "platform/runtime.h"

namespace nimbrel::capture::testing {
namespace {

using Dispatcher = CaptureTest;

constexpr std::string_view fresh_status =
    R"({"captureStatus":"stopped","proxyStatus":"disabled","certificateStatus":"missing","port":8899,"sessionCount":0,"lastError":null})";
constexpr std::string_view default_settings =
    R"({"listenAddress":"0.0.0.0","port":8899,"maxBodySizeKb":512,"autoEnableSystemProxy":true,"restoreProxyOnExit":true,"defaultExportFormat":"json"})";

TEST_F(Dispatcher, FreshStateAnswersStatusAndSettingsInKeyOrder) {
    EXPECT_EQ(ok_text("get_app_status"), fresh_status);
    EXPECT_EQ(ok_text("get_app_status", Json{{"unused", 1}}), fresh_status);
    EXPECT_EQ(ok_text("get_settings"), default_settings);
    EXPECT_EQ(sink_->size(), 0u);
}

TEST_F(Dispatcher, NamesOutsideTheTableAreRejected) {
    for (std::string_view name : {"Get_App_Status", "get_app_status ", "", "getAppStatus", "list_session"}) {
        bool handled = true;
        std::string reply;
        handled = dispatcher_->dispatch(name, Json::object(),
                                        [&](Result<Json> r) { reply = r ? "ok" : r.error(); });
        EXPECT_FALSE(handled) << name;
        EXPECT_EQ(reply, "Command " + std::string(name) + " not found");
    }
    EXPECT_EQ(ok_text("get_app_status"), fresh_status);
}

struct SettingsCase {
    std::string_view name;
    std::string settings;  // JSON text of the argument
    std::string outcome;   // stored settings, or the reader's error text
};

// The default settings' text with `port` written as the port's value.
std::string with_port(std::string_view port) {
    constexpr std::string_view default_port = R"("port":8899)";
    std::string text(default_settings);
    return text.replace(text.find(default_port), default_port.size(), R"("port":)" + std::string(port));
}

TEST_F(Dispatcher, UpdateSettingsReadsOrRefusesTheArgument) {
    const SettingsCase cases[] = {
        {"highest port", with_port("65535"), with_port("65535")},
        {"nothing validated",
         R"({"defaultExportFormat":"xml","listenAddress":"no address at all","port":0,"maxBodySizeKb":0,"autoEnableSystemProxy":false,"restoreProxyOnExit":false})",
         R"({"listenAddress":"no address at all","port":0,"maxBodySizeKb":0,"autoEnableSystemProxy":false,"restoreProxyOnExit":false,"defaultExportFormat":"xml"})"},
        {"extra key dropped",
         R"({"listenAddress":" 1.2.3.4 ","port":1,"maxBodySizeKb":4294967295,"autoEnableSystemProxy":true,"restoreProxyOnExit":false,"defaultExportFormat":"har","theme":{"dark":[1,null]}})",
         R"({"listenAddress":" 1.2.3.4 ","port":1,"maxBodySizeKb":4294967295,"autoEnableSystemProxy":true,"restoreProxyOnExit":false,"defaultExportFormat":"har"})"},
        {"array form", R"(["::",8080,1,false,true,"json"])",
         R"({"listenAddress":"::","port":8080,"maxBodySizeKb":1,"autoEnableSystemProxy":false,"restoreProxyOnExit":true,"defaultExportFormat":"json"})"},
        {"port too large", with_port("65536"), "invalid value: integer `65536`, expected u16"},
        {"negative port", with_port("-1"), "invalid value: integer `-1`, expected u16"},
        {"port with a fraction", with_port("8899.0"), "invalid type: floating point `8899.0`, expected u16"},
        {"port with an exponent", with_port("8.899e3"),
         "invalid type: floating point `8899.0`, expected u16"},
        {"port as text", with_port(R"("8899")"), "invalid type: string \"8899\", expected u16"},
        {"body limit too large",
         R"({"listenAddress":"0.0.0.0","port":1,"maxBodySizeKb":4294967296,"autoEnableSystemProxy":true,"restoreProxyOnExit":true,"defaultExportFormat":"json"})",
         "invalid value: integer `4294967296`, expected u32"},
        {"null address",
         R"({"listenAddress":null,"port":1,"maxBodySizeKb":1,"autoEnableSystemProxy":true,"restoreProxyOnExit":true,"defaultExportFormat":"json"})",
         "invalid type: null, expected a string"},
        {"first bad key in byte order",
         R"({"port":"x","listenAddress":"a","maxBodySizeKb":1,"autoEnableSystemProxy":1,"restoreProxyOnExit":true,"defaultExportFormat":"json"})",
         "invalid type: integer `1`, expected a boolean"},
        {"missing last field",
         R"({"listenAddress":"0.0.0.0","port":1,"maxBodySizeKb":1,"autoEnableSystemProxy":true,"restoreProxyOnExit":true})",
         "missing field `defaultExportFormat`"},
        {"first missing field named",
         R"({"maxBodySizeKb":1,"autoEnableSystemProxy":true,"restoreProxyOnExit":true,"defaultExportFormat":"json"})",
         "missing field `listenAddress`"},
        {"short array", R"(["0.0.0.0",1,1,true,true])",
         "invalid length 5, expected struct AppSettings with 6 elements"},
        {"empty array", R"([])", "invalid length 0, expected struct AppSettings with 6 elements"},
        {"long array", R"(["0.0.0.0",1,1,true,true,"json",7])",
         "invalid length 7, expected fewer elements in array"},
        {"bad element before the length", R"(["0.0.0.0","1"])", "invalid type: string \"1\", expected u16"},
        {"text", R"("0.0.0.0")", "invalid type: string \"0.0.0.0\", expected struct AppSettings"},
        {"number", R"(5)", "invalid type: integer `5`, expected struct AppSettings"},
        {"boolean", R"(true)", "invalid type: boolean `true`, expected struct AppSettings"},
        {"null", R"(null)", "invalid type: null, expected struct AppSettings"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string before = ok_text("get_settings");
        auto reply = call("update_settings", Json{{"settings", Json::parse(c.settings)}});
        if (c.outcome.front() == '{') {
            ASSERT_TRUE(reply) << reply.error();
            EXPECT_EQ(model::to_compact_json(*reply), c.outcome);
            EXPECT_EQ(ok_text("get_settings"), c.outcome);
        } else {
            ASSERT_FALSE(reply);
            EXPECT_EQ(reply.error(),
                      "invalid args `settings` for command `update_settings`: " + std::string(c.outcome));
            EXPECT_EQ(ok_text("get_settings"), before);
        }
    }
    EXPECT_EQ(sink_->size(), 0u);
    EXPECT_EQ(ok_text("get_app_status"), fresh_status) << "settings never reach the status";
}

TEST_F(Dispatcher, ArgumentKeysMustBePresentAndOfTheirType) {
    struct Case {
        std::string_view command;
        Json args;
        std::string_view error;
    };
    const Case cases[] = {
        {"update_settings", Json::object(),
         "invalid args `settings` for command `update_settings`: command update_settings missing required "
         "key settings"},
        {"update_settings", Json{{"Settings", Json::object()}},
         "invalid args `settings` for command `update_settings`: command update_settings missing required "
         "key settings"},
        {"get_session_detail", Json{{"id", 5}},
         "invalid args `id` for command `get_session_detail`: invalid type: integer `5`, expected a string"},
        {"get_session_detail", Json{{"id", nullptr}},
         "invalid args `id` for command `get_session_detail`: invalid type: null, expected a string"},
        {"startup_trace_from_frontend", Json::object(),
         "invalid args `label` for command `startup_trace_from_frontend`: command "
         "startup_trace_from_frontend missing "
         "required key label"},
        {"startup_trace_from_frontend", Json{{"label", Json::array()}},
         "invalid args `label` for command `startup_trace_from_frontend`: invalid type: sequence, expected a "
         "string"},
        {"list_sessions", Json::binary({1, 2, 3}),
         "invalid args `filter` for command `list_sessions`: command list_sessions expected a value for key "
         "filter "
         "but the IPC call used a bytes payload"},
        {"export_sessions", Json::object(),
         "invalid args `options` for command `export_sessions`: command export_sessions missing required key "
         "options"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + model::to_compact_json(c.args));
        ::testing::internal::CaptureStdout();
        auto text = error(c.command, c.args);
        std::string written = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(text, c.error);
        EXPECT_EQ(written, "") << "a refused command runs nothing";
    }
    EXPECT_EQ(error("get_session_detail", Json{{"id", "not-held"}}), "session not found");
}

TEST_F(Dispatcher, StartupTraceFromTheInterfaceWritesTheLabelUnchanged) {
    for (std::string label : {std::string("ui mounted"), std::string(), std::string("two\nlines  界面")}) {
        ::testing::internal::CaptureStdout();
        Json reply = ok("startup_trace_from_frontend", Json{{"label", label}});
        std::string written = ::testing::internal::GetCapturedStdout();
        EXPECT_TRUE(reply.is_null());
        std::smatch match;
        std::regex line(R"(^\[nimbrel-startup\] ([1-9][0-9]{12}) ([\s\S]*)\n$)");
        ASSERT_TRUE(std::regex_match(written, match, line)) << written;
        EXPECT_EQ(match[2].str(), label);
    }
}

TEST_F(Dispatcher, TableNamesTheAsynchronousCommands) {
    for (std::string_view name : {"install_ca", "start_capture", "stop_capture"}) {
        EXPECT_TRUE(CommandDispatcher::is_command(name));
        EXPECT_TRUE(CommandDispatcher::is_async_command(name));
    }
    for (std::string_view name :
         {"get_app_status", "get_settings", "update_settings", "clear_sessions", "list_sessions",
          "get_session_detail", "export_sessions", "get_mobile_setup_info", "generate_ca", "reset_ca",
          "startup_trace_from_frontend"}) {
        EXPECT_TRUE(CommandDispatcher::is_command(name));
        EXPECT_FALSE(CommandDispatcher::is_async_command(name));
    }
}

// A receiver that fails loses what it was handed, but the loss is said, not hidden.
TEST_F(Dispatcher, AFailedReplyOrEventIsReportedWhereItIsDropped) {
    ::testing::internal::CaptureStderr();
    dispatcher_->dispatch("get_settings", Json::object(),
                          [](Result<Json>) { throw std::runtime_error("the page is gone"); });
    class GoneSink final : public EventSink {
    public:
        void emit(std::string_view, const model::Json&) override { throw std::runtime_error("no window"); }
    } gone;
    emit_ignoring_failure(gone, event_status_changed, Json::object());
    emit_text_ignoring_failure(gone, event_session_created, "{}");
    const std::string reported = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(reported.find("reply to command get_settings dropped: the page is gone\n"), std::string::npos)
        << reported;
    EXPECT_NE(reported.find("event capture://status-changed dropped: no window\n"), std::string::npos)
        << reported;
    EXPECT_NE(reported.find("event capture://session-created dropped: no window\n"), std::string::npos)
        << reported;
}

// A fault inside a command that runs as a task ends that command alone: the caller gets it as
// the reply, and standard error names the task, once.
TEST_F(Dispatcher, AFaultInsideATaskIsItsReplyAndIsReported) {
    processes_.answer([](const std::string&, const std::vector<std::string>&) -> Result<int> {
        throw std::runtime_error("the process table is gone");
    });
    constexpr auto limit = std::chrono::seconds(30);
    // One worker: whatever the task still does after its reply is queued on it in order.
    platform::Runtime runtime(1, 1);
    CommandDispatcher dispatcher(state_, sink_, runtime, facilities());
    ::testing::internal::CaptureStderr();
    std::promise<Result<Json>> replied;
    auto reply = replied.get_future();
    EXPECT_TRUE(dispatcher.dispatch("install_ca", Json::object(), [&replied](Result<Json> result) {
        replied.set_value(std::move(result));
    }));
    const bool answered = reply.wait_for(limit) == std::future_status::ready;
    // Two trips through the worker's queue: the second starts after everything the task had
    // queued by the time the first ran, its report included.
    std::promise<void> drained;
    boost::asio::post(runtime.executor(),
                      [&] { boost::asio::post(runtime.executor(), [&drained] { drained.set_value(); }); });
    const bool passed = drained.get_future().wait_for(limit) == std::future_status::ready;
    runtime.shutdown();
    const std::string reported = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(answered) << "no reply to install_ca";
    ASSERT_TRUE(passed) << "the worker did not run";
    const Result<Json> result = reply.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "command install_ca failed: the process table is gone");
    const std::string line = "task install_ca failed: the process table is gone\n";
    const auto first = reported.find(line);
    EXPECT_NE(first, std::string::npos) << reported;
    EXPECT_EQ(reported.find(line, first + 1), std::string::npos) << reported;
}

}  // namespace
}  // namespace nimbrel::capture::testing
