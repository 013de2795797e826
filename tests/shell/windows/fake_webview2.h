// A stand-in for the WebView2 runtime, for testing the Windows shell under Wine, where the real
// runtime cannot run. The host code calls it through the same COM interfaces and the same entry
// point signature as the runtime's loader; the test drives the page side (navigations, web
// messages, resource requests, window requests) and reads back what the host did.
//
// One FakeWebView2 per test, created on the thread that runs the host (the fake's answers arrive
// through that thread's message loop, as the runtime's do). While it lives, create_environment
// reaches it. Every COM object it hands out is counted, so a test can check that the host
// released everything; objects may outlive the FakeWebView2 without harm.
#pragma once

#include <WebView2.h>
#include <objbase.h>
#include <windows.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nimbrel::shell::testing {

namespace detail {
struct Runtime;
}

// A response the host produced for a resource request.
struct FakeResponse {
    int status = 0;
    std::wstring reason;
    // The header text exactly as the host gave it (lines separated by newlines).
    std::wstring headers;
    // The content stream read from its position at hand-over to its end; empty for no stream.
    std::string body;

    // The value of the first header line with this name (ASCII case-insensitive), trimmed.
    std::optional<std::wstring> header(std::wstring_view name) const;
};

struct FakeFilter {
    std::wstring uri;
    COREWEBVIEW2_WEB_RESOURCE_CONTEXT context;
};

struct FakeSettingPut {
    std::wstring name;  // the property name, e.g. L"AreDevToolsEnabled"
    bool value;
};

// How a configured failure to create the environment reaches the host. The loader reports a
// missing runtime from the call itself and never calls the handler; other failures (a runtime
// that cannot start, a user data folder that cannot be created) come through the handler.
enum class FailureDelivery { to_handler, from_call };

// The runtime's asynchronous calls whose answer a test can hold back.
enum class FakeCall { create_environment, create_controller, add_script };

class FakeWebView2 {
public:
    FakeWebView2();
    ~FakeWebView2();
    FakeWebView2(const FakeWebView2&) = delete;
    FakeWebView2& operator=(const FakeWebView2&) = delete;

    // Has the signature of CreateCoreWebView2EnvironmentWithOptions; hand it to the host in place
    // of the loader's function. Fails with E_UNEXPECTED when no FakeWebView2 exists, and as the
    // loader does when COM is not initialised as a single-threaded apartment on this thread.
    static HRESULT STDMETHODCALLTYPE create_environment(
        PCWSTR browser_executable_folder, PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
        ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

    // Configuration, before the host asks.
    void fail_environment(HRESULT result, FailureDelivery delivery = FailureDelivery::to_handler);
    void fail_controller(HRESULT result);
    // Navigations from now on end on an error page with this status (none: they succeed).
    void fail_navigations(std::optional<COREWEBVIEW2_WEB_ERROR_STATUS> status);
    // The host's call of this name fails with `result` from the call itself: a method of the
    // web view ("Navigate", "AddWebResourceRequestedFilter", "AddScriptToExecuteOnDocumentCreated",
    // "PostWebMessageAsString") or an event registration ("add_WebMessageReceived").
    void fail_call(std::wstring_view call, HRESULT result);
    // How the registration of a document-created script is answered: with `result`, after
    // `late_rounds` further turns of the fake's answer queue (answers queued meanwhile, such as a
    // navigation the host started at once, run first).
    void answer_script(HRESULT result, int late_rounds = 0);
    // `call` is accepted and never answered, as by a runtime that hangs; `meanwhile` runs once,
    // from the host's wait for the answer.
    void never_answer(FakeCall call, std::function<void()> meanwhile = {});

    // What the host did.
    int environment_requests() const;
    std::optional<std::wstring> user_data_folder() const;  // empty when the host passed null
    // The Language of the environment options; empty without options or without a language.
    std::optional<std::wstring> language() const;
    HWND parent_window() const;
    RECT bounds() const;
    bool visible() const;
    std::vector<COREWEBVIEW2_MOVE_FOCUS_REASON> focus_moves() const;
    int parent_position_notifications() const;
    bool close_called() const;
    std::vector<std::wstring> document_created_scripts() const;
    std::vector<std::wstring> executed_scripts() const;
    std::vector<FakeFilter> filters() const;
    std::vector<FakeSettingPut> setting_puts() const;
    // The current value of a setting, by property name; every setting starts true.
    bool setting(std::wstring_view name) const;
    std::wstring source() const;
    // The host's calls, in order: the event registrations ("add_NavigationStarting"), the web
    // view's set-up methods, "Navigate", "PostWebMessageAsString", and
    // "AddScriptToExecuteOnDocumentCreated answered" when the fake answered a script's registration.
    std::vector<std::wstring> calls() const;
    // The strings the host posted to the page's top document.
    std::vector<std::wstring> posted_web_messages() const;
    // The error HRESULTs the host's event handlers returned.
    std::vector<HRESULT> handler_failures() const;
    // The host's event handlers the web view still holds (none once closed).
    int registered_handlers() const;
    // The response the host gave for the document of the latest navigation, when it was asked.
    std::optional<FakeResponse> last_document_response() const;

    // The fake's COM objects still alive, in total and as "Kind:count ..." for messages.
    int live_objects() const;
    std::string live_object_summary() const;
    // Whether every asynchronous answer has been delivered.
    bool idle() const;

    // The page's side. Each runs the host's handlers before returning; none runs before the
    // web view exists or after it was closed (they then report nothing happened).
    //
    // A navigation the page starts: NavigationStarting; if the host cancels it, NavigationCompleted
    // reports the cancellation and the result is false. Otherwise the document is requested as
    // a resource of context DOCUMENT (when a filter matches), the source changes, ContentLoading
    // and NavigationCompleted follow, and the result is true. Navigate() runs the same sequence.
    bool navigate_from_page(std::wstring_view uri, bool user_gesture = false);
    // A string the page posts; false when web messages are disabled.
    bool post_web_message(std::wstring_view source_uri, std::wstring_view text);
    // A value other than a string the page posts, as its JSON text.
    bool post_web_message_json(std::wstring_view source_uri, std::wstring_view json);
    // A resource the page loads: when a filter matches, WebResourceRequested, then what the host
    // put as the response; nothing when no filter matched or the host set no response.
    std::optional<FakeResponse> request(
        std::wstring_view uri, std::wstring_view method = L"GET",
        COREWEBVIEW2_WEB_RESOURCE_CONTEXT context = COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT);
    // window.open or a link to a new window; returns whether the host marked it handled.
    bool open_new_window(std::wstring_view uri);
    // window.close(); false when there was no web view to raise it on.
    bool close_requested();

    // Dispatches the calling thread's messages until done() holds or the limit passes; returns
    // done(). A WM_QUIT seen on the way is posted again and ends the wait.
    static bool pump_until(const std::function<bool()>& done,
                           std::chrono::milliseconds limit = std::chrono::seconds(10));
    // Pumps until every asynchronous answer of the fake has been delivered.
    bool settle(std::chrono::milliseconds limit = std::chrono::seconds(10));

private:
    std::shared_ptr<detail::Runtime> runtime_;
};

// The glob matching of resource filters: '*' any run of characters, '?' exactly one, a backslash
// before either makes it literal. The URI is compared whole.
bool filter_matches(std::wstring_view filter, std::wstring_view uri);
// The URI as the runtime presents it: scheme (and host, for URIs with an authority) in lower
// case, an empty path as "/". with_fragment false drops the fragment, as for filter matching.
std::wstring normalized_uri(std::wstring_view uri, bool with_fragment = true);

}  // namespace nimbrel::shell::testing
