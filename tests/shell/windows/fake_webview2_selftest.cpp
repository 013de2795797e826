// The stand-in runtime, played against a minimal host written as the shell's would be: the
// answers come through the message loop, the events in the runtime's order, the strings in
// memory the host frees, and every object goes once the host lets go.
#include <gtest/gtest.h>
#include <shlwapi.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "fake_webview2.h"
#include "shell/webview2_callback.h"

namespace nimbrel::shell::testing {
namespace {

int live_handlers = 0;

// A handler's function, counted while any copy of it exists: the count is back at zero only
// once the runtime has let go of every handler.
template <class Function>
class Counted {
public:
    explicit Counted(Function function) : function_(std::move(function)) { ++live_handlers; }
    Counted(const Counted& other) : function_(other.function_) { ++live_handlers; }
    Counted& operator=(const Counted&) = delete;
    ~Counted() { --live_handlers; }

    template <class... Args>
    HRESULT operator()(Args... args) const {
        return function_(args...);
    }

private:
    Function function_;
};

// A handler of type `Handler` (one of the shell's Callbacks) around `function`, counted while
// it lives.
template <class Handler, class Function>
auto counted(Function function) {
    return Handler::make(Counted<Function>(std::move(function)));
}

// The two handlers of the page's scripts, which the shell does not give.
using ScriptAdded = Callback<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
                             IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>;
using ScriptExecuted =
    Callback<ICoreWebView2ExecuteScriptCompletedHandler, IID_ICoreWebView2ExecuteScriptCompletedHandler>;

// A string the runtime handed over, freed as the host must.
std::wstring take(LPWSTR text) {
    std::wstring copy = text != nullptr ? text : L"<null>";
    CoTaskMemFree(text);
    return copy;
}

std::wstring hex(HRESULT result) {
    wchar_t text[16];
    wsprintfW(text, L"%08x", static_cast<unsigned>(result));
    return text;
}

// The host's side, reduced to what the shell does with the web view; every event goes to log.
struct MiniHost {
    ComPtr<ICoreWebView2Environment> environment;
    ComPtr<ICoreWebView2Controller> controller;
    ComPtr<ICoreWebView2> web_view;
    std::optional<HRESULT> environment_result;
    std::optional<HRESULT> controller_result;
    std::vector<std::wstring> log;

    HRESULT start(HWND parent) {
        auto created =
            counted<EnvironmentCreated>([this, parent](HRESULT result, ICoreWebView2Environment* made) {
                environment_result = result;
                if (FAILED(result)) return S_OK;
                environment = ComPtr<ICoreWebView2Environment>::share(made);
                auto ready =
                    counted<ControllerCreated>([this](HRESULT result, ICoreWebView2Controller* made) {
                        controller_result = result;
                        if (SUCCEEDED(result)) controller = ComPtr<ICoreWebView2Controller>::share(made);
                        return S_OK;
                    });
                return environment->CreateCoreWebView2Controller(parent, ready.get());
            });
        return FakeWebView2::create_environment(nullptr, L"C:\\users\\tester\\nimbrel", nullptr,
                                                created.get());
    }

    // Settings, handlers, the resource filter and the page script, as the shell sets them up.
    void set_up_web_view() {
        ASSERT_EQ(controller->get_CoreWebView2(web_view.put()), S_OK);
        ComPtr<ICoreWebView2Settings> settings;
        ASSERT_EQ(web_view->get_Settings(settings.put()), S_OK);
        ASSERT_EQ(settings->put_AreDevToolsEnabled(FALSE), S_OK);
        ASSERT_EQ(settings->put_IsStatusBarEnabled(FALSE), S_OK);
        ASSERT_EQ(controller->put_Bounds(RECT{0, 0, 800, 600}), S_OK);
        ASSERT_EQ(controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC), S_OK);
        EventRegistrationToken token;
        auto starting = counted<NavigationStarting>(
            [this](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
                LPWSTR uri = nullptr;
                UINT64 id = 0;
                BOOL user = FALSE;
                args->get_Uri(&uri);
                args->get_NavigationId(&id);
                args->get_IsUserInitiated(&user);
                const std::wstring target = take(uri);
                const bool block = target.find(L"blocked") != std::wstring::npos;
                if (block) args->put_Cancel(TRUE);
                log.push_back(L"starting " + target + L" #" + std::to_wstring(id) + (user ? L" user" : L"") +
                              (block ? L" cancelled" : L""));
                return S_OK;
            });
        ASSERT_EQ(web_view->add_NavigationStarting(starting.get(), &token), S_OK);
        auto loading =
            counted<ContentLoading>([this](ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs* args) {
                BOOL error_page = FALSE;
                UINT64 id = 0;
                args->get_IsErrorPage(&error_page);
                args->get_NavigationId(&id);
                log.push_back(L"loading #" + std::to_wstring(id) + (error_page ? L" error page" : L""));
                return S_OK;
            });
        ASSERT_EQ(web_view->add_ContentLoading(loading.get(), &token), S_OK);
        auto completed = counted<NavigationCompleted>(
            [this](ICoreWebView2* sender, ICoreWebView2NavigationCompletedEventArgs* args) {
                BOOL success = FALSE;
                COREWEBVIEW2_WEB_ERROR_STATUS status{};
                UINT64 id = 0;
                LPWSTR source = nullptr;
                args->get_IsSuccess(&success);
                args->get_WebErrorStatus(&status);
                args->get_NavigationId(&id);
                sender->get_Source(&source);
                log.push_back(L"completed #" + std::to_wstring(id) + (success ? L" ok " : L" failed ") +
                              std::to_wstring(status) + L" at " + take(source));
                return S_OK;
            });
        ASSERT_EQ(web_view->add_NavigationCompleted(completed.get(), &token), S_OK);
        auto message = counted<WebMessageReceived>([this](ICoreWebView2*,
                                                          ICoreWebView2WebMessageReceivedEventArgs* args) {
            LPWSTR source = nullptr;
            LPWSTR text = nullptr;
            LPWSTR json = nullptr;
            args->get_Source(&source);
            const HRESULT as_string = args->TryGetWebMessageAsString(&text);
            args->get_WebMessageAsJson(&json);
            log.push_back(L"message from " + take(source) + L": " +
                          (SUCCEEDED(as_string) ? take(text) : L"(not a string " + hex(as_string) + L")") +
                          L" json " + take(json));
            return S_OK;
        });
        ASSERT_EQ(web_view->add_WebMessageReceived(message.get(), &token), S_OK);
        auto resource = counted<WebResourceRequested>(
            [this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
                ComPtr<ICoreWebView2WebResourceRequest> request;
                args->get_Request(request.put());
                LPWSTR uri = nullptr;
                LPWSTR method = nullptr;
                request->get_Uri(&uri);
                request->get_Method(&method);
                COREWEBVIEW2_WEB_RESOURCE_CONTEXT context{};
                args->get_ResourceContext(&context);
                const std::wstring target = take(uri);
                log.push_back(L"resource " + take(method) + L" " + target + L" context " +
                              std::to_wstring(context));
                if (target.find(L"missing") != std::wstring::npos) return S_OK;
                static const char body[] = "<p>hello</p>";
                auto content = ComPtr<IStream>::adopt(
                    SHCreateMemStream(reinterpret_cast<const BYTE*>(body), sizeof body - 1));
                ComPtr<ICoreWebView2WebResourceResponse> response;
                const HRESULT made = environment->CreateWebResourceResponse(
                    content.get(), 200, L"OK", L"Content-Type: text/html\r\nCache-Control: no-store",
                    response.put());
                if (FAILED(made)) return made;
                return args->put_Response(response.get());
            });
        ASSERT_EQ(web_view->add_WebResourceRequested(resource.get(), &token), S_OK);
        auto new_window = counted<NewWindowRequested>(
            [this](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
                LPWSTR uri = nullptr;
                args->get_Uri(&uri);
                log.push_back(L"new window " + take(uri));
                return args->put_Handled(TRUE);
            });
        ASSERT_EQ(web_view->add_NewWindowRequested(new_window.get(), &token), S_OK);
        auto close = counted<WindowCloseRequested>([this](ICoreWebView2*, IUnknown*) {
            log.push_back(L"close requested");
            return S_OK;
        });
        ASSERT_EQ(web_view->add_WindowCloseRequested(close.get(), &token), S_OK);
        ASSERT_EQ(web_view->AddWebResourceRequestedFilter(L"nimbrel://localhost/*",
                                                          COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL),
                  S_OK);
        auto added = counted<ScriptAdded>([this](HRESULT result, LPCWSTR id) {
            log.push_back(L"script added " + hex(result) + L" id " + (id != nullptr ? id : L"<null>"));
            return S_OK;
        });
        ASSERT_EQ(web_view->AddScriptToExecuteOnDocumentCreated(L"window.bridge = {};", added.get()), S_OK);
    }

    void release() {
        web_view.reset();
        controller.reset();
        environment.reset();
    }
};

class FakeWebView2Test : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
        parent_ = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
        ASSERT_NE(parent_, nullptr) << GetLastError();
    }
    void TearDown() override {
        if (parent_ != nullptr) DestroyWindow(parent_);
        CoUninitialize();
    }

    // Brings the host up to a web view with its handlers; the answers come only through the loop.
    void start_host() {
        ASSERT_EQ(host_.start(parent_), S_OK);
        EXPECT_FALSE(host_.environment_result) << "answered before the message loop ran";
        ASSERT_TRUE(FakeWebView2::pump_until([&] { return host_.controller_result.has_value(); }));
        ASSERT_EQ(*host_.controller_result, S_OK);
        host_.set_up_web_view();
    }

    FakeWebView2 fake_;
    HWND parent_ = nullptr;
    MiniHost host_;
};

TEST_F(FakeWebView2Test, MinimalHostRunsAgainstItAndReleasesEverything) {
    start_host();
    EXPECT_EQ(fake_.environment_requests(), 1);
    EXPECT_EQ(fake_.user_data_folder(), L"C:\\users\\tester\\nimbrel");
    EXPECT_EQ(fake_.parent_window(), parent_);
    EXPECT_EQ(fake_.bounds().right, 800);
    EXPECT_EQ(fake_.bounds().bottom, 600);
    EXPECT_TRUE(fake_.visible());
    EXPECT_EQ(fake_.focus_moves(), std::vector{COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC});
    EXPECT_FALSE(fake_.setting(L"AreDevToolsEnabled"));
    EXPECT_TRUE(fake_.setting(L"IsScriptEnabled"));
    ASSERT_EQ(fake_.setting_puts().size(), 2u);
    EXPECT_EQ(fake_.setting_puts()[1].name, L"IsStatusBarEnabled");
    EXPECT_EQ(fake_.document_created_scripts(), std::vector<std::wstring>{L"window.bridge = {};"});
    ASSERT_EQ(fake_.filters().size(), 1u);
    EXPECT_EQ(fake_.registered_handlers(), 7);

    // The host navigates: nothing happens until the loop runs, then the whole sequence, with
    // the document served by the host's resource handler.
    ASSERT_EQ(host_.web_view->Navigate(L"nimbrel://localhost/index.html"), S_OK);
    EXPECT_EQ(fake_.source(), L"");
    ASSERT_TRUE(fake_.settle());
    EXPECT_EQ(host_.log, (std::vector<std::wstring>{
                             L"script added 00000000 id 1",
                             L"starting nimbrel://localhost/index.html #1 user",
                             L"resource GET nimbrel://localhost/index.html context 1",
                             L"loading #1",
                             L"completed #1 ok 0 at nimbrel://localhost/index.html",
                         }));
    ASSERT_TRUE(fake_.last_document_response());
    EXPECT_EQ(fake_.last_document_response()->body, "<p>hello</p>");
    host_.log.clear();

    // A resource of the page, one the host leaves unanswered, and one no filter covers.
    const auto answered = fake_.request(L"nimbrel://localhost/app.js?v=1#top", L"GET",
                                        COREWEBVIEW2_WEB_RESOURCE_CONTEXT_SCRIPT);
    ASSERT_TRUE(answered);
    EXPECT_EQ(answered->status, 200);
    EXPECT_EQ(answered->reason, L"OK");
    EXPECT_EQ(answered->headers, L"Content-Type: text/html\r\nCache-Control: no-store");
    EXPECT_EQ(answered->header(L"content-type"), L"text/html");
    EXPECT_EQ(answered->header(L"CACHE-CONTROL"), L"no-store");
    EXPECT_FALSE(answered->header(L"Content-Length"));
    EXPECT_EQ(answered->body, "<p>hello</p>");
    EXPECT_FALSE(fake_.request(L"nimbrel://localhost/missing.css"));
    EXPECT_FALSE(fake_.request(L"https://example.com/"));
    EXPECT_EQ(host_.log, (std::vector<std::wstring>{
                             L"resource GET nimbrel://localhost/app.js?v=1 context 6",
                             L"resource GET nimbrel://localhost/missing.css context 1",
                         }));
    host_.log.clear();

    // The page's side: messages, a link that the host refuses, a new window, window.close().
    EXPECT_TRUE(fake_.post_web_message(L"nimbrel://localhost/index.html", L"say \"hi\"\n"));
    EXPECT_TRUE(fake_.post_web_message_json(L"nimbrel://localhost/index.html", L"{\"a\":1}"));
    EXPECT_FALSE(fake_.navigate_from_page(L"https://blocked.example/"));
    EXPECT_EQ(fake_.source(), L"nimbrel://localhost/index.html");
    EXPECT_TRUE(fake_.open_new_window(L"https://example.com/docs"));
    EXPECT_TRUE(fake_.close_requested());
    EXPECT_EQ(
        host_.log,
        (std::vector<std::wstring>{
            L"message from nimbrel://localhost/index.html: say \"hi\"\n json \"say \\\"hi\\\"\\n\"",
            L"message from nimbrel://localhost/index.html: (not a string 80070057) json {\"a\":1}",
            L"starting https://blocked.example/ #2 cancelled",
            L"completed #2 failed " + std::to_wstring(COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED) +
                L" at nimbrel://localhost/index.html",
            L"new window https://example.com/docs",
            L"close requested",
        }));
    host_.log.clear();

    // A script, answered later with what a script without a result gives.
    std::wstring script_result;
    auto executed = counted<ScriptExecuted>([&](HRESULT result, LPCWSTR json) {
        script_result = hex(result) + L" " + json;
        return S_OK;
    });
    ASSERT_EQ(host_.web_view->ExecuteScript(L"app.refresh()", executed.get()), S_OK);
    ASSERT_EQ(host_.web_view->ExecuteScript(L"app.show(1)", nullptr), S_OK);
    EXPECT_EQ(script_result, L"");
    ASSERT_TRUE(fake_.settle());
    EXPECT_EQ(script_result, L"00000000 null");
    EXPECT_EQ(fake_.executed_scripts(), (std::vector<std::wstring>{L"app.refresh()", L"app.show(1)"}));
    executed.reset();

    // Close releases the host's handlers and stops events; then the host lets go of the rest.
    ASSERT_EQ(host_.controller->Close(), S_OK);
    EXPECT_TRUE(fake_.close_called());
    EXPECT_EQ(fake_.registered_handlers(), 0);
    EXPECT_EQ(live_handlers, 0);
    EXPECT_FALSE(fake_.post_web_message(L"nimbrel://localhost/", L"late"));
    EXPECT_EQ(host_.web_view->Navigate(L"nimbrel://localhost/"), HRESULT_FROM_WIN32(ERROR_INVALID_STATE));
    EXPECT_TRUE(host_.log.empty());
    host_.release();
    EXPECT_EQ(fake_.live_objects(), 0) << fake_.live_object_summary();
}

TEST_F(FakeWebView2Test, ReleasingTheControllerClosesTheWebView) {
    start_host();
    ASSERT_EQ(host_.web_view->Navigate(L"nimbrel://localhost/"), S_OK);
    host_.controller.reset();
    // The host still holds the web view, which no longer runs events or pending navigations.
    EXPECT_EQ(fake_.registered_handlers(), 0);
    ASSERT_TRUE(fake_.settle());
    EXPECT_EQ(live_handlers, 0);
    EXPECT_EQ(host_.log, std::vector<std::wstring>{L"script added 00000000 id 1"});
    EXPECT_FALSE(fake_.close_called());
    EXPECT_GT(fake_.live_objects(), 0);
    host_.release();
    EXPECT_EQ(fake_.live_objects(), 0) << fake_.live_object_summary();
}

TEST_F(FakeWebView2Test, FailedNavigationsEndOnAnErrorPage) {
    start_host();
    fake_.fail_navigations(COREWEBVIEW2_WEB_ERROR_STATUS_HOST_NAME_NOT_RESOLVED);
    host_.log.clear();
    EXPECT_TRUE(fake_.navigate_from_page(L"HTTPS://Nowhere.Example", true));
    EXPECT_EQ(host_.log, (std::vector<std::wstring>{
                             L"starting https://nowhere.example/ #1 user",
                             L"loading #1 error page",
                             L"completed #1 failed " +
                                 std::to_wstring(COREWEBVIEW2_WEB_ERROR_STATUS_HOST_NAME_NOT_RESOLVED) +
                                 L" at https://nowhere.example/",
                         }));
}

TEST_F(FakeWebView2Test, WebMessagesStopWhenTheHostDisablesThem) {
    start_host();
    ComPtr<ICoreWebView2Settings> settings;
    ASSERT_EQ(host_.web_view->get_Settings(settings.put()), S_OK);
    ASSERT_EQ(settings->put_IsWebMessageEnabled(FALSE), S_OK);
    EXPECT_FALSE(fake_.post_web_message(L"nimbrel://localhost/", L"ignored"));
    ASSERT_TRUE(fake_.settle());
    EXPECT_EQ(host_.log, std::vector<std::wstring>{L"script added 00000000 id 1"});
}

TEST_F(FakeWebView2Test, CreationFailuresReachTheHostAsTheRuntimeReportsThem) {
    fake_.fail_environment(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), FailureDelivery::from_call);
    EXPECT_EQ(host_.start(parent_), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    ASSERT_TRUE(fake_.settle());
    EXPECT_FALSE(host_.environment_result);

    fake_.fail_environment(E_FAIL, FailureDelivery::to_handler);
    ASSERT_EQ(host_.start(parent_), S_OK);
    ASSERT_TRUE(FakeWebView2::pump_until([&] { return host_.environment_result.has_value(); }));
    EXPECT_EQ(*host_.environment_result, E_FAIL);
    EXPECT_FALSE(host_.environment);

    fake_.fail_environment(S_OK);
    fake_.fail_controller(HRESULT_FROM_WIN32(ERROR_INVALID_STATE));
    ASSERT_EQ(host_.start(parent_), S_OK);
    ASSERT_TRUE(FakeWebView2::pump_until([&] { return host_.controller_result.has_value(); }));
    EXPECT_EQ(*host_.controller_result, HRESULT_FROM_WIN32(ERROR_INVALID_STATE));

    // A parent window destroyed before the controller is ready.
    fake_.fail_controller(S_OK);
    host_.controller_result.reset();
    ASSERT_EQ(host_.start(parent_), S_OK);
    DestroyWindow(std::exchange(parent_, nullptr));
    ASSERT_TRUE(FakeWebView2::pump_until([&] { return host_.controller_result.has_value(); }));
    EXPECT_EQ(*host_.controller_result, E_ABORT);

    EXPECT_EQ(fake_.environment_requests(), 4);
    host_.release();
    EXPECT_EQ(fake_.live_objects(), 0) << fake_.live_object_summary();
    EXPECT_EQ(live_handlers, 0);
}

TEST(FakeWebView2Apartment, RefusedWithoutASingleThreadedApartment) {
    FakeWebView2 fake;
    MiniHost host;
    EXPECT_EQ(host.start(nullptr), CO_E_NOTINITIALIZED);
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    EXPECT_EQ(host.start(nullptr), RPC_E_CHANGED_MODE);
    CoUninitialize();
    EXPECT_TRUE(fake.idle());
    EXPECT_EQ(live_handlers, 0);
}

TEST(FakeWebView2Filters, MatchAsTheRuntimeDocumentsThem) {
    struct Case {
        const wchar_t* filter;
        const wchar_t* uri;
        bool match;
    };
    const Case cases[] = {
        // The runtime's own table.
        {L"*", L"https://contoso.com/a/b/c", true},
        {L"*://contoso.com/*", L"https://contoso.com/a/b/c", true},
        {L"*://contoso.com/*", L"https://example.com/?https://contoso.com/", true},
        {L"example", L"https://contoso.com/example", false},
        {L"*example", L"https://contoso.com/example", true},
        {L"*example", L"https://contoso.com/path/?example", true},
        {L"*example", L"https://contoso.com/path/?query#example", false},
        {L"*example", L"https://example", false},
        {L"*example/", L"https://example", true},
        // One character, escapes, and the whole URI.
        {L"https://a/?", L"https://a/b", true},
        {L"https://a/?", L"https://a/", false},
        {L"https://a/?", L"https://a/bc", false},
        {L"https://a/\\?x", L"https://a/?x", true},
        {L"https://a/\\?x", L"https://a/bx", false},
        {L"https://a/\\*", L"https://a/*", true},
        {L"https://a/\\*", L"https://a/b", false},
        {L"https://a/\\b", L"https://a/\\b", true},
        {L"*a*b*", L"https://x/aXb", true},
        {L"*a*b", L"https://x/ab/c", false},
        {L"", L"https://a/", false},
        {L"nimbrel://localhost/*", L"NIMBREL://LocalHost", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(filter_matches(c.filter, normalized_uri(c.uri, false)), c.match)
            << c.filter << L" " << c.uri;
    }
}

TEST(FakeWebView2Filters, NormalizeAsTheRuntimePresentsUris) {
    struct Case {
        const wchar_t* uri;
        const wchar_t* normalized;
    };
    const Case cases[] = {
        {L"https://Example.COM", L"https://example.com/"},
        {L"HTTPS://example.com?q=A#F", L"https://example.com/?q=A#F"},
        {L"https://User@Host:8080/Path", L"https://User@host:8080/Path"},
        {L"about:blank", L"about:blank"},
        {L"nimbrel://localhost", L"nimbrel://localhost/"},
        {L"not a uri", L"not a uri"},
    };
    for (const auto& c : cases) EXPECT_EQ(normalized_uri(c.uri), c.normalized) << c.uri;
    EXPECT_EQ(normalized_uri(L"https://a/b#c", false), L"https://a/b");
}

}  // namespace
}  // namespace nimbrel::shell::testing
