#include "fake_webview2.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <exception>
#include <map>
#include <stdexcept>
#include <utility>

#include "shell/app_windows.h"
#include "shell/webview2_callback.h"

namespace nimbrel::shell::testing {
namespace detail {
namespace {

// What the runtime answers once a web view is closed (its API conventions).
const HRESULT kClosed = HRESULT_FROM_WIN32(ERROR_INVALID_STATE);

// Fills an out-parameter with one more reference (null stays null).
template <class Interface, class T>
HRESULT hand_out(const ComPtr<T>& object, Interface** out) {
    if (out == nullptr) return E_POINTER;
    *out = object.get();
    if (*out != nullptr) (*out)->AddRef();
    return S_OK;
}

// Strings go to the host in memory it frees with CoTaskMemFree.
HRESULT hand_out(std::wstring_view text, LPWSTR* out) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    auto* copy = static_cast<wchar_t*>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
    if (copy == nullptr) return E_OUTOFMEMORY;
    std::copy(text.begin(), text.end(), copy);
    copy[text.size()] = L'\0';
    *out = copy;
    return S_OK;
}

template <class T, class V>
HRESULT hand_out_value(V value, T* out) {
    if (out == nullptr) return E_POINTER;
    *out = static_cast<T>(value);
    return S_OK;
}

std::wstring text_or_empty(LPCWSTR text) { return text != nullptr ? std::wstring(text) : std::wstring(); }

// A JavaScript string as JSON.stringify writes it.
std::wstring json_string(std::wstring_view text) {
    std::wstring json = L"\"";
    for (std::size_t i = 0; i < text.size(); ++i) {
        const wchar_t c = text[i];
        const bool high = c >= 0xD800 && c <= 0xDBFF;
        const bool low = c >= 0xDC00 && c <= 0xDFFF;
        if (high && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            json += c;
            json += text[++i];
            continue;
        }
        // The escapes written by name, then \u for the other controls and lone surrogates.
        static constexpr std::pair<wchar_t, std::wstring_view> named[] = {
            {L'"', L"\\\""}, {L'\\', L"\\\\"}, {L'\b', L"\\b"}, {L'\f', L"\\f"},
            {L'\n', L"\\n"}, {L'\r', L"\\r"},  {L'\t', L"\\t"},
        };
        const auto escape = std::find_if(std::begin(named), std::end(named),
                                         [c](const auto& entry) { return entry.first == c; });
        if (escape != std::end(named)) {
            json += escape->second;
        } else if (c < 0x20 || high || low) {
            const wchar_t* digits = L"0123456789abcdef";
            json += L"\\u";
            for (int shift = 12; shift >= 0; shift -= 4) json += digits[(c >> shift) & 0xF];
        } else {
            json += c;
        }
    }
    return json + L"\"";
}

class WebView;

}  // namespace

// Everything the fake knows, shared by the test's FakeWebView2 and every COM object it made, so
// that objects the host still holds stay sound after the test's FakeWebView2 is gone.
struct Runtime {
    // Configuration.
    HRESULT environment_result = S_OK;
    FailureDelivery environment_failure_delivery = FailureDelivery::to_handler;
    HRESULT controller_result = S_OK;
    std::optional<COREWEBVIEW2_WEB_ERROR_STATUS> navigation_error;
    std::map<std::wstring, HRESULT, std::less<>> failing_calls;
    HRESULT script_answer = S_OK;
    int script_answer_rounds = 0;
    std::optional<FakeCall> unanswered;
    std::function<void()> meanwhile;

    // What the host did.
    int environment_requests = 0;
    std::optional<std::wstring> user_data_folder;
    std::optional<std::wstring> language;
    HWND parent_window = nullptr;
    RECT bounds{};
    bool visible = true;
    std::vector<COREWEBVIEW2_MOVE_FOCUS_REASON> focus_moves;
    int parent_position_notifications = 0;
    bool close_called = false;
    std::vector<std::wstring> document_created_scripts;
    std::vector<std::wstring> executed_scripts;
    std::vector<FakeFilter> filters;
    std::vector<FakeSettingPut> setting_puts;
    std::map<std::wstring, bool, std::less<>> settings{{L"IsScriptEnabled", true},
                                                       {L"IsWebMessageEnabled", true},
                                                       {L"AreDefaultScriptDialogsEnabled", true},
                                                       {L"IsStatusBarEnabled", true},
                                                       {L"AreDevToolsEnabled", true},
                                                       {L"AreDefaultContextMenusEnabled", true},
                                                       {L"AreHostObjectsAllowed", true},
                                                       {L"IsZoomControlEnabled", true},
                                                       {L"IsBuiltInErrorPageEnabled", true}};
    std::wstring source;
    std::optional<FakeResponse> last_document_response;
    std::vector<std::wstring> calls;
    std::vector<std::wstring> posted_web_messages;
    std::vector<HRESULT> handler_failures;
    // The completion handlers of calls that are never answered, released with the fake.
    std::vector<ComPtr<IUnknown>> unanswered_handlers;

    // Counters behind tokens, navigation ids and script ids.
    std::int64_t last_token = 0;
    std::uint64_t last_navigation_id = 0;
    int last_script_id = 0;
    std::uint64_t last_web_view_serial = 0;

    // The newest web view not yet closed; not owned (it clears this when it closes).
    WebView* web_view = nullptr;

    std::map<std::string, int> live;
    int live_total = 0;

    // Asynchronous answers: each one a task in this queue and one message to the window, a
    // message-only window of the host's thread, so they also run inside modal loops.
    DWORD thread = 0;
    HWND window = nullptr;
    std::deque<std::function<void()>> tasks;

    void born(const char* kind) {
        ++live[kind];
        ++live_total;
    }
    void died(const char* kind) {
        if (--live[kind] == 0) live.erase(kind);
        --live_total;
    }

    HRESULT post(std::function<void()> task) {
        if (window == nullptr) return E_UNEXPECTED;
        tasks.push_back(std::move(task));
        if (!PostMessageW(window, kRunAnswer, 0, 0)) {
            const DWORD error = GetLastError();
            tasks.pop_back();
            return HRESULT_FROM_WIN32(error);
        }
        return S_OK;
    }

    void run_next_task() {
        if (tasks.empty()) return;
        auto task = std::move(tasks.front());
        tasks.pop_front();
        task();
    }

    // Logs a call of the host; the configured failure of that call, if any.
    HRESULT called(std::wstring_view name) {
        calls.emplace_back(name);
        const auto failing = failing_calls.find(name);
        return failing == failing_calls.end() ? S_OK : failing->second;
    }

    // Whether `call` is never to be answered: the handler is kept (and released with the fake),
    // and the test's `meanwhile` runs from the host's wait instead.
    bool keeps_unanswered(FakeCall call, IUnknown* handler) {
        if (unanswered != call) return false;
        unanswered_handlers.push_back(ComPtr<IUnknown>::share(handler));
        if (meanwhile) post(std::exchange(meanwhile, nullptr));
        return true;
    }

    bool filter_matches(std::wstring_view uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) const {
        return std::any_of(filters.begin(), filters.end(), [&](const FakeFilter& filter) {
            return (filter.context == COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL || filter.context == context) &&
                   testing::filter_matches(filter.uri, uri);
        });
    }

    static constexpr UINT kRunAnswer = WM_APP + 1;
};

namespace {

// An object of one interface, as the host's own are made (the shell's IUnknown part), counted
// among the live objects while it exists.
template <class Interface>
class CountedObject : public ComObject<Interface> {
protected:
    CountedObject(std::shared_ptr<Runtime> runtime, REFIID interface_id, const char* kind)
        : ComObject<Interface>(interface_id), runtime_(std::move(runtime)), kind_(kind) {
        runtime_->born(kind_);
    }
    ~CountedObject() override { runtime_->died(kind_); }

    std::shared_ptr<Runtime> runtime_;

private:
    const char* kind_;
};

// A method the shell never calls: it answers as the runtime does for what it does not offer.
#define FAKE_NOT_USED(method, ...) \
    HRESULT STDMETHODCALLTYPE method(__VA_ARGS__) override { return E_NOTIMPL; }
// An event the shell never subscribes to: its add_ and remove_ methods.
#define FAKE_EVENT_NOT_USED(event, Handler)                        \
    FAKE_NOT_USED(add_##event, Handler*, EventRegistrationToken*); \
    FAKE_NOT_USED(remove_##event, EventRegistrationToken)
// An event the shell subscribes to, its handlers kept in `handlers` (an EventHandlers member)
// through the object's own add().
#define FAKE_EVENT(event, Handler, handlers)                                                          \
    HRESULT STDMETHODCALLTYPE add_##event(Handler* handler, EventRegistrationToken* token) override { \
        return add(L"add_" #event, handlers, handler, token);                                         \
    }                                                                                                 \
    HRESULT STDMETHODCALLTYPE remove_##event(EventRegistrationToken token) override {                 \
        return handlers.remove(token);                                                                \
    }

// A setting of the web view: its get_ and put_ methods, kept in the runtime under its name.
#define FAKE_SETTING(name)                                                                       \
    HRESULT STDMETHODCALLTYPE get_##name(BOOL* value) override { return get(L"" #name, value); } \
    HRESULT STDMETHODCALLTYPE put_##name(BOOL value) override { return put(L"" #name, value); }

template <class Handler>
class EventHandlers {
public:
    HRESULT add(Handler* handler, EventRegistrationToken* token, std::int64_t& last_token) {
        if (token == nullptr) return E_POINTER;
        if (handler == nullptr) return E_INVALIDARG;
        token->value = ++last_token;
        entries_.push_back({token->value, ComPtr<Handler>::share(handler)});
        return S_OK;
    }
    HRESULT remove(EventRegistrationToken token) {
        std::vector<Entry> removed;
        for (auto it = entries_.begin(); it != entries_.end();) {
            if (it->token == token.value) {
                removed.push_back(std::move(*it));
                it = entries_.erase(it);
            } else {
                ++it;
            }
        }
        return S_OK;  // the handlers are released here, after the list is consistent again
    }
    // A handler may add or remove handlers while the event runs: it runs over a copy.
    std::vector<ComPtr<Handler>> snapshot() const {
        std::vector<ComPtr<Handler>> handlers;
        for (const auto& entry : entries_) handlers.push_back(entry.handler);
        return handlers;
    }
    void clear() {
        auto released = std::move(entries_);
        entries_.clear();
    }
    int size() const { return static_cast<int>(entries_.size()); }

private:
    struct Entry {
        std::int64_t token;
        ComPtr<Handler> handler;
    };
    std::vector<Entry> entries_;
};

// Arguments of WindowCloseRequested: a plain IUnknown.
class PlainArgs final : public CountedObject<IUnknown> {
public:
    explicit PlainArgs(std::shared_ptr<Runtime> runtime)
        : CountedObject(std::move(runtime), IID_IUnknown, "PlainArgs") {}
};

class Settings final : public CountedObject<ICoreWebView2Settings> {
public:
    explicit Settings(std::shared_ptr<Runtime> runtime)
        : CountedObject(std::move(runtime), IID_ICoreWebView2Settings, "Settings") {}

    FAKE_SETTING(IsScriptEnabled);
    FAKE_SETTING(IsWebMessageEnabled);
    FAKE_SETTING(AreDefaultScriptDialogsEnabled);
    FAKE_SETTING(IsStatusBarEnabled);
    FAKE_SETTING(AreDevToolsEnabled);
    FAKE_SETTING(AreDefaultContextMenusEnabled);
    FAKE_SETTING(AreHostObjectsAllowed);
    FAKE_SETTING(IsZoomControlEnabled);
    FAKE_SETTING(IsBuiltInErrorPageEnabled);

private:
    HRESULT get(const wchar_t* name, BOOL* value) const {
        return hand_out_value(runtime_->settings.at(name), value);
    }
    HRESULT put(const wchar_t* name, BOOL value) {
        runtime_->settings.at(name) = value != FALSE;
        runtime_->setting_puts.push_back({name, value != FALSE});
        return S_OK;
    }
};

class ResourceResponse final : public CountedObject<ICoreWebView2WebResourceResponse> {
public:
    ResourceResponse(std::shared_ptr<Runtime> runtime, IStream* content, int status, std::wstring reason,
                     std::wstring headers)
        : CountedObject(std::move(runtime), IID_ICoreWebView2WebResourceResponse, "WebResourceResponse"),
          content_(ComPtr<IStream>::share(content)),
          status_(status),
          reason_(std::move(reason)),
          headers_(std::move(headers)) {}

    // Reads the content once, from where the stream stands to its end, as a consumer would.
    FakeResponse read() {
        if (!body_) body_ = read_stream();
        return {status_, reason_, headers_, *body_};
    }

    HRESULT STDMETHODCALLTYPE get_Content(IStream** content) override { return hand_out(content_, content); }
    HRESULT STDMETHODCALLTYPE put_Content(IStream* content) override {
        content_ = ComPtr<IStream>::share(content);
        body_.reset();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_StatusCode(int* status) override { return hand_out_value(status_, status); }
    HRESULT STDMETHODCALLTYPE put_StatusCode(int status) override {
        status_ = status;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_ReasonPhrase(LPWSTR* reason) override { return hand_out(reason_, reason); }
    HRESULT STDMETHODCALLTYPE put_ReasonPhrase(LPCWSTR reason) override {
        reason_ = text_or_empty(reason);
        return S_OK;
    }

    // Not used by the shell.
    FAKE_NOT_USED(get_Headers, ICoreWebView2HttpResponseHeaders**);

private:
    std::string read_stream() {
        std::string bytes;
        if (!content_) return bytes;
        std::vector<char> buffer(64 * 1024);
        for (;;) {
            ULONG got = 0;
            const HRESULT result = content_->Read(buffer.data(), static_cast<ULONG>(buffer.size()), &got);
            if (FAILED(result)) {
                throw std::runtime_error("reading the response content failed: HRESULT " +
                                         std::to_string(static_cast<unsigned long>(result)));
            }
            bytes.append(buffer.data(), got);
            if (got == 0 || result == S_FALSE) return bytes;
        }
    }

    ComPtr<IStream> content_;
    int status_;
    std::wstring reason_;
    std::wstring headers_;
    std::optional<std::string> body_;
};

class ResourceRequest final : public CountedObject<ICoreWebView2WebResourceRequest> {
public:
    ResourceRequest(std::shared_ptr<Runtime> runtime, std::wstring uri, std::wstring method)
        : CountedObject(std::move(runtime), IID_ICoreWebView2WebResourceRequest, "WebResourceRequest"),
          uri_(std::move(uri)),
          method_(std::move(method)) {}

    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return hand_out(uri_, uri); }
    HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) override { return hand_out(method_, method); }

    // Not used by the shell.
    FAKE_NOT_USED(put_Uri, LPCWSTR);
    FAKE_NOT_USED(put_Method, LPCWSTR);
    FAKE_NOT_USED(get_Content, IStream**);
    FAKE_NOT_USED(put_Content, IStream*);
    FAKE_NOT_USED(get_Headers, ICoreWebView2HttpRequestHeaders**);

private:
    std::wstring uri_;
    std::wstring method_;
};

class NavigationStartingArgs final : public CountedObject<ICoreWebView2NavigationStartingEventArgs> {
public:
    NavigationStartingArgs(std::shared_ptr<Runtime> runtime, std::wstring uri, bool user_initiated,
                           UINT64 navigation_id)
        : CountedObject(std::move(runtime), IID_ICoreWebView2NavigationStartingEventArgs,
                        "NavigationStartingArgs"),
          uri_(std::move(uri)),
          user_initiated_(user_initiated),
          navigation_id_(navigation_id) {}

    bool cancelled() const { return cancel_; }

    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return hand_out(uri_, uri); }
    HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override {
        return hand_out_value(user_initiated_, value);
    }
    HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* value) override { return hand_out_value(FALSE, value); }
    HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) override { return hand_out_value(cancel_, cancel); }
    HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override {
        cancel_ = cancel != FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override {
        return hand_out_value(navigation_id_, id);
    }

    // Not used by the shell.
    FAKE_NOT_USED(get_RequestHeaders, ICoreWebView2HttpRequestHeaders**);

private:
    std::wstring uri_;
    bool user_initiated_;
    UINT64 navigation_id_;
    bool cancel_ = false;
};

class ContentLoadingArgs final : public CountedObject<ICoreWebView2ContentLoadingEventArgs> {
public:
    ContentLoadingArgs(std::shared_ptr<Runtime> runtime, bool error_page, UINT64 navigation_id)
        : CountedObject(std::move(runtime), IID_ICoreWebView2ContentLoadingEventArgs, "ContentLoadingArgs"),
          error_page_(error_page),
          navigation_id_(navigation_id) {}

    HRESULT STDMETHODCALLTYPE get_IsErrorPage(BOOL* value) override {
        return hand_out_value(error_page_, value);
    }
    HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override {
        return hand_out_value(navigation_id_, id);
    }

private:
    bool error_page_;
    UINT64 navigation_id_;
};

class NavigationCompletedArgs final : public CountedObject<ICoreWebView2NavigationCompletedEventArgs> {
public:
    NavigationCompletedArgs(std::shared_ptr<Runtime> runtime,
                            std::optional<COREWEBVIEW2_WEB_ERROR_STATUS> error, UINT64 navigation_id)
        : CountedObject(std::move(runtime), IID_ICoreWebView2NavigationCompletedEventArgs,
                        "NavigationCompletedArgs"),
          error_(error),
          navigation_id_(navigation_id) {}

    HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* value) override { return hand_out_value(!error_, value); }
    HRESULT STDMETHODCALLTYPE get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* status) override {
        return hand_out_value(error_.value_or(COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN), status);
    }
    HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override {
        return hand_out_value(navigation_id_, id);
    }

private:
    std::optional<COREWEBVIEW2_WEB_ERROR_STATUS> error_;
    UINT64 navigation_id_;
};

class WebMessageArgs final : public CountedObject<ICoreWebView2WebMessageReceivedEventArgs> {
public:
    // text is set when the page posted a string; json is the message in either case.
    WebMessageArgs(std::shared_ptr<Runtime> runtime, std::wstring source, std::wstring json,
                   std::optional<std::wstring> text)
        : CountedObject(std::move(runtime), IID_ICoreWebView2WebMessageReceivedEventArgs,
                        "WebMessageReceivedArgs"),
          source_(std::move(source)),
          json_(std::move(json)),
          text_(std::move(text)) {}

    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) override { return hand_out(source_, source); }
    HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* json) override { return hand_out(json_, json); }
    HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* text) override {
        if (!text_) {
            if (text != nullptr) *text = nullptr;
            return E_INVALIDARG;
        }
        return hand_out(*text_, text);
    }

private:
    std::wstring source_;
    std::wstring json_;
    std::optional<std::wstring> text_;
};

class ResourceRequestedArgs final : public CountedObject<ICoreWebView2WebResourceRequestedEventArgs> {
public:
    ResourceRequestedArgs(std::shared_ptr<Runtime> runtime, ComPtr<ResourceRequest> request,
                          COREWEBVIEW2_WEB_RESOURCE_CONTEXT context)
        : CountedObject(std::move(runtime), IID_ICoreWebView2WebResourceRequestedEventArgs,
                        "WebResourceRequestedArgs"),
          request_(std::move(request)),
          context_(context) {}

    const ComPtr<ICoreWebView2WebResourceResponse>& response() const { return response_; }

    HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) override {
        return hand_out(request_, request);
    }
    HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse** response) override {
        return hand_out(response_, response);
    }
    HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) override {
        response_ = ComPtr<ICoreWebView2WebResourceResponse>::share(response);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context) override {
        return hand_out_value(context_, context);
    }

    // Not used by the shell: it answers while the event runs.
    FAKE_NOT_USED(GetDeferral, ICoreWebView2Deferral**);

private:
    ComPtr<ResourceRequest> request_;
    COREWEBVIEW2_WEB_RESOURCE_CONTEXT context_;
    ComPtr<ICoreWebView2WebResourceResponse> response_;
};

class NewWindowArgs final : public CountedObject<ICoreWebView2NewWindowRequestedEventArgs> {
public:
    NewWindowArgs(std::shared_ptr<Runtime> runtime, std::wstring uri)
        : CountedObject(std::move(runtime), IID_ICoreWebView2NewWindowRequestedEventArgs,
                        "NewWindowRequestedArgs"),
          uri_(std::move(uri)) {}

    bool handled() const { return handled_; }

    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return hand_out(uri_, uri); }
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override {
        handled_ = handled != FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) override {
        return hand_out_value(handled_, handled);
    }

    // Not used by the shell.
    FAKE_NOT_USED(put_NewWindow, ICoreWebView2*);
    FAKE_NOT_USED(get_NewWindow, ICoreWebView2**);
    FAKE_NOT_USED(get_IsUserInitiated, BOOL*);
    FAKE_NOT_USED(GetDeferral, ICoreWebView2Deferral**);
    FAKE_NOT_USED(get_WindowFeatures, ICoreWebView2WindowFeatures**);

private:
    std::wstring uri_;
    bool handled_ = false;
};

class WebView final : public CountedObject<ICoreWebView2> {
public:
    explicit WebView(std::shared_ptr<Runtime> runtime)
        : CountedObject(std::move(runtime), IID_ICoreWebView2, "WebView"),
          serial_(++runtime_->last_web_view_serial),
          settings_(ComPtr<Settings>::adopt(new Settings(runtime_))) {
        runtime_->web_view = this;
    }
    ~WebView() override { close(); }

    std::uint64_t serial() const { return serial_; }

    // Stops events and releases the host's handlers, which may hold the host's objects.
    void close() {
        closed_ = true;
        if (runtime_->web_view == this) runtime_->web_view = nullptr;
        navigation_starting_.clear();
        content_loading_.clear();
        navigation_completed_.clear();
        web_message_received_.clear();
        web_resource_requested_.clear();
        new_window_requested_.clear();
        window_close_requested_.clear();
    }

    int registered_handlers() const {
        return navigation_starting_.size() + content_loading_.size() + navigation_completed_.size() +
               web_message_received_.size() + web_resource_requested_.size() + new_window_requested_.size() +
               window_close_requested_.size();
    }

    bool run_navigation(const std::wstring& requested_uri, bool user_initiated) {
        if (closed_) return false;
        const std::wstring uri = normalized_uri(requested_uri);
        const UINT64 id = ++runtime_->last_navigation_id;
        auto starting = ComPtr<NavigationStartingArgs>::adopt(
            new NavigationStartingArgs(runtime_, uri, user_initiated, id));
        raise(navigation_starting_, starting.get());
        if (closed_) return false;
        if (starting->cancelled()) {
            raise(navigation_completed_,
                  ComPtr<NavigationCompletedArgs>::adopt(
                      new NavigationCompletedArgs(runtime_, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED,
                                                  id))
                      .get());
            return false;
        }
        runtime_->last_document_response =
            request_resource(uri, L"GET", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT);
        if (closed_) return false;
        runtime_->source = uri;
        const auto error = runtime_->navigation_error;
        raise(
            content_loading_,
            ComPtr<ContentLoadingArgs>::adopt(new ContentLoadingArgs(runtime_, error.has_value(), id)).get());
        if (closed_) return false;
        raise(navigation_completed_,
              ComPtr<NavigationCompletedArgs>::adopt(new NavigationCompletedArgs(runtime_, error, id)).get());
        return !closed_;
    }

    bool deliver_web_message(std::wstring_view source, std::wstring json, std::optional<std::wstring> text) {
        if (closed_ || !runtime_->settings.at(L"IsWebMessageEnabled")) return false;
        auto args = ComPtr<WebMessageArgs>::adopt(
            new WebMessageArgs(runtime_, normalized_uri(source), std::move(json), std::move(text)));
        raise(web_message_received_, args.get());
        return true;
    }

    std::optional<FakeResponse> request_resource(std::wstring_view requested_uri, std::wstring_view method,
                                                 COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) {
        const std::wstring uri = normalized_uri(requested_uri, false);
        if (closed_ || !runtime_->filter_matches(uri, context)) return std::nullopt;
        auto request =
            ComPtr<ResourceRequest>::adopt(new ResourceRequest(runtime_, uri, std::wstring(method)));
        auto args =
            ComPtr<ResourceRequestedArgs>::adopt(new ResourceRequestedArgs(runtime_, request, context));
        raise(web_resource_requested_, args.get());
        const auto& response = args->response();
        if (!response) return std::nullopt;
        auto* ours = dynamic_cast<ResourceResponse*>(response.get());
        if (ours == nullptr) {
            throw std::logic_error("the host answered with a response the environment did not make");
        }
        return ours->read();
    }

    bool request_new_window(std::wstring_view uri) {
        if (closed_) return false;
        auto args = ComPtr<NewWindowArgs>::adopt(new NewWindowArgs(runtime_, normalized_uri(uri)));
        raise(new_window_requested_, args.get());
        return args->handled();
    }

    bool request_close() {
        if (closed_) return false;
        raise(window_close_requested_, ComPtr<PlainArgs>::adopt(new PlainArgs(runtime_)).get());
        return true;
    }

    // What the shell uses.
    HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override {
        if (closed_) return kClosed;
        return hand_out(settings_, settings);
    }
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override {
        if (closed_) return kClosed;
        return hand_out(runtime_->source, uri);
    }
    HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
        if (closed_) return kClosed;
        if (uri == nullptr) return E_INVALIDARG;
        if (const HRESULT failure = runtime_->called(L"Navigate"); FAILED(failure)) return failure;
        // The navigation starts later, as the runtime's does; it is dropped if this web view has
        // gone by then.
        return runtime_->post([runtime = runtime_, serial = serial_, target = std::wstring(uri)] {
            if (runtime->web_view == nullptr || runtime->web_view->serial() != serial) return;
            auto view = ComPtr<WebView>::share(runtime->web_view);
            view->run_navigation(target, true);
        });
    }
    FAKE_EVENT(NavigationStarting, ICoreWebView2NavigationStartingEventHandler, navigation_starting_);
    FAKE_EVENT(ContentLoading, ICoreWebView2ContentLoadingEventHandler, content_loading_);
    FAKE_EVENT(NavigationCompleted, ICoreWebView2NavigationCompletedEventHandler, navigation_completed_);
    FAKE_EVENT(WebMessageReceived, ICoreWebView2WebMessageReceivedEventHandler, web_message_received_);
    FAKE_EVENT(WebResourceRequested, ICoreWebView2WebResourceRequestedEventHandler, web_resource_requested_);
    FAKE_EVENT(NewWindowRequested, ICoreWebView2NewWindowRequestedEventHandler, new_window_requested_);
    FAKE_EVENT(WindowCloseRequested, ICoreWebView2WindowCloseRequestedEventHandler, window_close_requested_);
    HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(
        const LPCWSTR uri, const COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
        if (closed_) return kClosed;
        if (const HRESULT failure = runtime_->called(L"AddWebResourceRequestedFilter"); FAILED(failure))
            return failure;
        // A null filter is an empty one, which matches nothing.
        runtime_->filters.push_back({text_or_empty(uri), context});
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
        LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override {
        if (closed_) return kClosed;
        if (script == nullptr) return E_INVALIDARG;
        if (const HRESULT failure = runtime_->called(L"AddScriptToExecuteOnDocumentCreated"); FAILED(failure))
            return failure;
        runtime_->document_created_scripts.push_back(script);
        const std::wstring id = std::to_wstring(++runtime_->last_script_id);
        if (handler == nullptr) return S_OK;
        if (runtime_->keeps_unanswered(FakeCall::add_script, handler)) return S_OK;
        return answer_script(
            runtime_,
            ComPtr<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>::share(handler), id,
            runtime_->script_answer_rounds);
    }
    HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script,
                                            ICoreWebView2ExecuteScriptCompletedHandler* handler) override {
        if (closed_) return kClosed;
        if (script == nullptr) return E_INVALIDARG;
        runtime_->executed_scripts.push_back(script);
        if (handler == nullptr) return S_OK;
        // What a script without a result gives.
        return runtime_->post([handler = ComPtr<ICoreWebView2ExecuteScriptCompletedHandler>::share(handler)] {
            handler->Invoke(S_OK, L"null");
        });
    }

    // Not used by the shell.
    FAKE_NOT_USED(NavigateToString, LPCWSTR);
    FAKE_EVENT_NOT_USED(SourceChanged, ICoreWebView2SourceChangedEventHandler);
    FAKE_EVENT_NOT_USED(HistoryChanged, ICoreWebView2HistoryChangedEventHandler);
    FAKE_EVENT_NOT_USED(FrameNavigationStarting, ICoreWebView2NavigationStartingEventHandler);
    FAKE_EVENT_NOT_USED(FrameNavigationCompleted, ICoreWebView2NavigationCompletedEventHandler);
    FAKE_EVENT_NOT_USED(ScriptDialogOpening, ICoreWebView2ScriptDialogOpeningEventHandler);
    FAKE_EVENT_NOT_USED(PermissionRequested, ICoreWebView2PermissionRequestedEventHandler);
    FAKE_EVENT_NOT_USED(ProcessFailed, ICoreWebView2ProcessFailedEventHandler);
    FAKE_NOT_USED(RemoveScriptToExecuteOnDocumentCreated, LPCWSTR);
    FAKE_NOT_USED(CapturePreview, COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT, IStream*,
                  ICoreWebView2CapturePreviewCompletedHandler*);
    FAKE_NOT_USED(Reload);
    HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR message) override {
        if (closed_) return kClosed;
        if (message == nullptr) return E_INVALIDARG;
        if (const HRESULT failure = runtime_->called(L"PostWebMessageAsString"); FAILED(failure))
            return failure;
        runtime_->posted_web_messages.push_back(message);
        return S_OK;
    }

    FAKE_NOT_USED(PostWebMessageAsJson, LPCWSTR);
    FAKE_NOT_USED(CallDevToolsProtocolMethod, LPCWSTR, LPCWSTR,
                  ICoreWebView2CallDevToolsProtocolMethodCompletedHandler*);
    FAKE_NOT_USED(get_BrowserProcessId, UINT32*);
    FAKE_NOT_USED(get_CanGoBack, BOOL*);
    FAKE_NOT_USED(get_CanGoForward, BOOL*);
    FAKE_NOT_USED(GoBack);
    FAKE_NOT_USED(GoForward);
    FAKE_NOT_USED(GetDevToolsProtocolEventReceiver, LPCWSTR, ICoreWebView2DevToolsProtocolEventReceiver**);
    FAKE_NOT_USED(Stop);
    FAKE_EVENT_NOT_USED(DocumentTitleChanged, ICoreWebView2DocumentTitleChangedEventHandler);
    FAKE_NOT_USED(get_DocumentTitle, LPWSTR*);
    FAKE_NOT_USED(AddHostObjectToScript, LPCWSTR, VARIANT*);
    FAKE_NOT_USED(RemoveHostObjectFromScript, LPCWSTR);
    FAKE_NOT_USED(OpenDevToolsWindow);
    FAKE_EVENT_NOT_USED(ContainsFullScreenElementChanged,
                        ICoreWebView2ContainsFullScreenElementChangedEventHandler);
    FAKE_NOT_USED(get_ContainsFullScreenElement, BOOL*);
    FAKE_NOT_USED(RemoveWebResourceRequestedFilter, const LPCWSTR, const COREWEBVIEW2_WEB_RESOURCE_CONTEXT);

private:
    // The answer to a script's registration, after `rounds` further turns of the answer queue
    // (each letting the answers already queued run first).
    static HRESULT answer_script(
        std::shared_ptr<Runtime> runtime,
        ComPtr<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler> handler, std::wstring id,
        int rounds) {
        return runtime->post([runtime, handler, id, rounds] {
            if (rounds > 0) {
                (void)answer_script(runtime, handler, id, rounds - 1);
                return;
            }
            runtime->calls.emplace_back(L"AddScriptToExecuteOnDocumentCreated answered");
            handler->Invoke(runtime->script_answer, SUCCEEDED(runtime->script_answer) ? id.c_str() : nullptr);
        });
    }

    template <class Handler>
    HRESULT add(std::wstring_view name, EventHandlers<Handler>& handlers, Handler* handler,
                EventRegistrationToken* token) {
        if (closed_) return kClosed;
        if (const HRESULT failure = runtime_->called(name); FAILED(failure)) return failure;
        return handlers.add(handler, token, runtime_->last_token);
    }

    // The runtime ignores what handlers return, but the test may look; events stop once the
    // web view is closed.
    template <class Handler, class Args>
    void raise(const EventHandlers<Handler>& handlers, Args* args) {
        for (const auto& handler : handlers.snapshot()) {
            if (closed_) return;
            if (const HRESULT result = handler->Invoke(this, args); FAILED(result))
                runtime_->handler_failures.push_back(result);
        }
    }

    const std::uint64_t serial_;
    ComPtr<Settings> settings_;
    bool closed_ = false;
    EventHandlers<ICoreWebView2NavigationStartingEventHandler> navigation_starting_;
    EventHandlers<ICoreWebView2ContentLoadingEventHandler> content_loading_;
    EventHandlers<ICoreWebView2NavigationCompletedEventHandler> navigation_completed_;
    EventHandlers<ICoreWebView2WebMessageReceivedEventHandler> web_message_received_;
    EventHandlers<ICoreWebView2WebResourceRequestedEventHandler> web_resource_requested_;
    EventHandlers<ICoreWebView2NewWindowRequestedEventHandler> new_window_requested_;
    EventHandlers<ICoreWebView2WindowCloseRequestedEventHandler> window_close_requested_;
};

class Controller final : public CountedObject<ICoreWebView2Controller> {
public:
    explicit Controller(std::shared_ptr<Runtime> runtime)
        : CountedObject(std::move(runtime), IID_ICoreWebView2Controller, "Controller"),
          web_view_(ComPtr<WebView>::adopt(new WebView(runtime_))) {}
    // Losing the last reference closes the web view, as with the runtime.
    ~Controller() override { web_view_->close(); }

    HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** web_view) override {
        if (closed_) return kClosed;
        if (web_view == nullptr) return E_POINTER;
        *web_view = web_view_.get();
        (*web_view)->AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) override {
        if (closed_) return kClosed;
        return hand_out_value(runtime_->bounds, bounds);
    }
    HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override {
        if (closed_) return kClosed;
        runtime_->bounds = bounds;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* visible) override {
        if (closed_) return kClosed;
        return hand_out_value(runtime_->visible, visible);
    }
    HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override {
        if (closed_) return kClosed;
        runtime_->visible = visible != FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) override {
        if (closed_) return kClosed;
        runtime_->focus_moves.push_back(reason);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override {
        if (closed_) return kClosed;
        ++runtime_->parent_position_notifications;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Close() override {
        runtime_->close_called = true;
        closed_ = true;
        web_view_->close();
        return S_OK;
    }

    // Not used by the shell.
    FAKE_NOT_USED(get_ZoomFactor, double*);
    FAKE_NOT_USED(put_ZoomFactor, double);
    FAKE_EVENT_NOT_USED(ZoomFactorChanged, ICoreWebView2ZoomFactorChangedEventHandler);
    FAKE_NOT_USED(SetBoundsAndZoomFactor, RECT, double);
    FAKE_EVENT_NOT_USED(MoveFocusRequested, ICoreWebView2MoveFocusRequestedEventHandler);
    FAKE_EVENT_NOT_USED(GotFocus, ICoreWebView2FocusChangedEventHandler);
    FAKE_EVENT_NOT_USED(LostFocus, ICoreWebView2FocusChangedEventHandler);
    FAKE_EVENT_NOT_USED(AcceleratorKeyPressed, ICoreWebView2AcceleratorKeyPressedEventHandler);
    FAKE_NOT_USED(get_ParentWindow, HWND*);
    FAKE_NOT_USED(put_ParentWindow, HWND);

private:
    ComPtr<WebView> web_view_;
    bool closed_ = false;
};

class Environment final : public CountedObject<ICoreWebView2Environment> {
public:
    explicit Environment(std::shared_ptr<Runtime> runtime)
        : CountedObject(std::move(runtime), IID_ICoreWebView2Environment, "Environment") {}

    HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
        HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
        if (handler == nullptr) return E_INVALIDARG;
        runtime_->parent_window = parent;
        if (runtime_->keeps_unanswered(FakeCall::create_controller, handler)) return S_OK;
        return runtime_->post(
            [runtime = runtime_, parent, result = runtime_->controller_result,
             handler = ComPtr<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>::share(handler)] {
                if (FAILED(result)) {
                    handler->Invoke(result, nullptr);
                } else if (!IsWindow(parent)) {
                    // The runtime's answer when the parent window went away meanwhile.
                    handler->Invoke(E_ABORT, nullptr);
                } else {
                    auto controller = ComPtr<Controller>::adopt(new Controller(runtime));
                    handler->Invoke(S_OK, controller.get());
                }
            });
    }
    HRESULT STDMETHODCALLTYPE
    CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                              ICoreWebView2WebResourceResponse** response) override {
        if (response == nullptr) return E_POINTER;
        *response =
            new ResourceResponse(runtime_, content, status, text_or_empty(reason), text_or_empty(headers));
        return S_OK;
    }

    // Not used by the shell.
    FAKE_NOT_USED(get_BrowserVersionString, LPWSTR*);
    FAKE_EVENT_NOT_USED(NewBrowserVersionAvailable, ICoreWebView2NewBrowserVersionAvailableEventHandler);
};

const wchar_t kAnswerWindowClass[] = L"NimbrelFakeWebView2Answers";

LRESULT CALLBACK answer_window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message != Runtime::kRunAnswer) return DefWindowProcW(window, message, wparam, lparam);
    auto* runtime = reinterpret_cast<Runtime*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (runtime == nullptr) return 0;
    // An exception must not unwind through the system's message dispatch.
    try {
        runtime->run_next_task();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "fake WebView2: an asynchronous answer failed: %s\n", e.what());
        std::abort();
    } catch (...) {
        std::fprintf(stderr, "fake WebView2: an asynchronous answer failed\n");
        std::abort();
    }
    return 0;
}

HWND create_answer_window(Runtime* runtime) {
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = answer_window_procedure;
    window_class.hInstance = instance;
    window_class.lpszClassName = kAnswerWindowClass;
    if (RegisterClassExW(&window_class) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
        throw std::runtime_error("fake WebView2: RegisterClassExW failed: " + std::to_string(GetLastError()));
    }
    HWND window =
        CreateWindowExW(0, kAnswerWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, nullptr);
    if (window == nullptr) {
        throw std::runtime_error("fake WebView2: CreateWindowExW failed: " + std::to_string(GetLastError()));
    }
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(runtime));
    return window;
}

// The runtime's loader requires a single-threaded apartment on the calling thread.
HRESULT check_apartment() {
    APTTYPE type{};
    APTTYPEQUALIFIER qualifier{};
    const HRESULT result = CoGetApartmentType(&type, &qualifier);
    if (FAILED(result)) return result;
    if (type == APTTYPE_MTA) {
        return qualifier == APTTYPEQUALIFIER_IMPLICIT_MTA ? CO_E_NOTINITIALIZED : RPC_E_CHANGED_MODE;
    }
    return S_OK;
}

FakeWebView2* current_fake = nullptr;

#undef FAKE_SETTING
#undef FAKE_EVENT
#undef FAKE_EVENT_NOT_USED
#undef FAKE_NOT_USED

}  // namespace
}  // namespace detail

using detail::Runtime;

FakeWebView2::FakeWebView2() : runtime_(std::make_shared<Runtime>()) {
    if (detail::current_fake != nullptr) throw std::logic_error("only one FakeWebView2 may exist at a time");
    runtime_->thread = GetCurrentThreadId();
    runtime_->window = detail::create_answer_window(runtime_.get());
    detail::current_fake = this;
}

FakeWebView2::~FakeWebView2() {
    detail::current_fake = nullptr;
    // Answers not delivered are dropped with the references they hold; their messages go with
    // the window.
    auto dropped = std::move(runtime_->tasks);
    runtime_->tasks.clear();
    auto unanswered = std::move(runtime_->unanswered_handlers);
    runtime_->unanswered_handlers.clear();
    SetWindowLongPtrW(runtime_->window, GWLP_USERDATA, 0);
    DestroyWindow(runtime_->window);
    runtime_->window = nullptr;
}

HRESULT STDMETHODCALLTYPE
FakeWebView2::create_environment(PCWSTR, PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
                                 ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    FakeWebView2* fake = detail::current_fake;
    if (fake == nullptr) return E_UNEXPECTED;
    const std::shared_ptr<Runtime>& runtime = fake->runtime_;
    ++runtime->environment_requests;
    runtime->user_data_folder =
        user_data_folder != nullptr ? std::optional<std::wstring>(user_data_folder) : std::nullopt;
    runtime->language.reset();
    // The runtime reads the options during the call, as text it then owns.
    LPWSTR language = nullptr;
    if (options != nullptr && SUCCEEDED(options->get_Language(&language)) && language != nullptr) {
        runtime->language = std::wstring(language);
        CoTaskMemFree(language);
    }
    // Answers arrive through the message loop of the fake's thread.
    if (GetCurrentThreadId() != runtime->thread) return RPC_E_WRONG_THREAD;
    if (const HRESULT apartment = detail::check_apartment(); FAILED(apartment)) return apartment;
    if (handler == nullptr) return E_INVALIDARG;
    const HRESULT result = runtime->environment_result;
    if (FAILED(result) && runtime->environment_failure_delivery == FailureDelivery::from_call) return result;
    if (runtime->keeps_unanswered(FakeCall::create_environment, handler)) return S_OK;
    return runtime->post(
        [runtime, result,
         handler = ComPtr<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>::share(handler)] {
            if (FAILED(result)) {
                handler->Invoke(result, nullptr);
                return;
            }
            auto environment = ComPtr<detail::Environment>::adopt(new detail::Environment(runtime));
            handler->Invoke(S_OK, environment.get());
        });
}

void FakeWebView2::fail_environment(HRESULT result, FailureDelivery delivery) {
    runtime_->environment_result = result;
    runtime_->environment_failure_delivery = delivery;
}
void FakeWebView2::fail_controller(HRESULT result) { runtime_->controller_result = result; }
void FakeWebView2::fail_navigations(std::optional<COREWEBVIEW2_WEB_ERROR_STATUS> status) {
    runtime_->navigation_error = status;
}
void FakeWebView2::fail_call(std::wstring_view call, HRESULT result) {
    runtime_->failing_calls[std::wstring(call)] = result;
}
void FakeWebView2::answer_script(HRESULT result, int late_rounds) {
    runtime_->script_answer = result;
    runtime_->script_answer_rounds = late_rounds;
}
void FakeWebView2::never_answer(FakeCall call, std::function<void()> meanwhile) {
    runtime_->unanswered = call;
    runtime_->meanwhile = std::move(meanwhile);
}

int FakeWebView2::environment_requests() const { return runtime_->environment_requests; }
std::optional<std::wstring> FakeWebView2::user_data_folder() const { return runtime_->user_data_folder; }
std::optional<std::wstring> FakeWebView2::language() const { return runtime_->language; }
HWND FakeWebView2::parent_window() const { return runtime_->parent_window; }
RECT FakeWebView2::bounds() const { return runtime_->bounds; }
bool FakeWebView2::visible() const { return runtime_->visible; }
std::vector<COREWEBVIEW2_MOVE_FOCUS_REASON> FakeWebView2::focus_moves() const {
    return runtime_->focus_moves;
}
int FakeWebView2::parent_position_notifications() const { return runtime_->parent_position_notifications; }
bool FakeWebView2::close_called() const { return runtime_->close_called; }
std::vector<std::wstring> FakeWebView2::document_created_scripts() const {
    return runtime_->document_created_scripts;
}
std::vector<std::wstring> FakeWebView2::executed_scripts() const { return runtime_->executed_scripts; }
std::vector<FakeFilter> FakeWebView2::filters() const { return runtime_->filters; }
std::vector<FakeSettingPut> FakeWebView2::setting_puts() const { return runtime_->setting_puts; }
bool FakeWebView2::setting(std::wstring_view name) const {
    const auto found = runtime_->settings.find(name);
    if (found == runtime_->settings.end()) throw std::invalid_argument("no such WebView2 setting");
    return found->second;
}
std::wstring FakeWebView2::source() const { return runtime_->source; }
std::vector<std::wstring> FakeWebView2::calls() const { return runtime_->calls; }
std::vector<std::wstring> FakeWebView2::posted_web_messages() const { return runtime_->posted_web_messages; }
std::vector<HRESULT> FakeWebView2::handler_failures() const { return runtime_->handler_failures; }
int FakeWebView2::registered_handlers() const {
    return runtime_->web_view != nullptr ? runtime_->web_view->registered_handlers() : 0;
}
std::optional<FakeResponse> FakeWebView2::last_document_response() const {
    return runtime_->last_document_response;
}

int FakeWebView2::live_objects() const { return runtime_->live_total; }
std::string FakeWebView2::live_object_summary() const {
    std::string summary;
    for (const auto& [kind, count] : runtime_->live) {
        if (!summary.empty()) summary += ' ';
        summary += kind + ':' + std::to_string(count);
    }
    return summary;
}
bool FakeWebView2::idle() const { return runtime_->tasks.empty(); }

namespace {
// The current web view, held for the duration of one page-side event.
ComPtr<detail::WebView> current_web_view(Runtime& runtime) {
    return ComPtr<detail::WebView>::share(runtime.web_view);
}
}  // namespace

bool FakeWebView2::navigate_from_page(std::wstring_view uri, bool user_gesture) {
    auto view = current_web_view(*runtime_);
    return view && view->run_navigation(std::wstring(uri), user_gesture);
}

bool FakeWebView2::post_web_message(std::wstring_view source_uri, std::wstring_view text) {
    auto view = current_web_view(*runtime_);
    return view && view->deliver_web_message(source_uri, detail::json_string(text), std::wstring(text));
}

bool FakeWebView2::post_web_message_json(std::wstring_view source_uri, std::wstring_view json) {
    auto view = current_web_view(*runtime_);
    return view && view->deliver_web_message(source_uri, std::wstring(json), std::nullopt);
}

std::optional<FakeResponse> FakeWebView2::request(std::wstring_view uri, std::wstring_view method,
                                                  COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) {
    auto view = current_web_view(*runtime_);
    if (!view) return std::nullopt;
    return view->request_resource(uri, method, context);
}

bool FakeWebView2::open_new_window(std::wstring_view uri) {
    auto view = current_web_view(*runtime_);
    return view && view->request_new_window(uri);
}

bool FakeWebView2::close_requested() {
    auto view = current_web_view(*runtime_);
    return view && view->request_close();
}

bool FakeWebView2::pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    return pump_messages_until(done, static_cast<unsigned long>(limit.count()));
}

bool FakeWebView2::settle(std::chrono::milliseconds limit) {
    return pump_until([this] { return idle(); }, limit);
}

std::optional<std::wstring> FakeResponse::header(std::wstring_view name) const {
    auto lower = [](wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c; };
    auto trim = [](std::wstring_view text) {
        const auto first = text.find_first_not_of(L" \t");
        if (first == std::wstring_view::npos) return std::wstring_view();
        return text.substr(first, text.find_last_not_of(L" \t") - first + 1);
    };
    std::wstring_view rest = headers;
    while (!rest.empty()) {
        const auto end = rest.find(L'\n');
        std::wstring_view line = rest.substr(0, end);
        rest = end == std::wstring_view::npos ? std::wstring_view() : rest.substr(end + 1);
        if (!line.empty() && line.back() == L'\r') line.remove_suffix(1);
        const auto colon = line.find(L':');
        if (colon == std::wstring_view::npos) continue;
        const auto line_name = trim(line.substr(0, colon));
        if (line_name.size() == name.size() &&
            std::equal(line_name.begin(), line_name.end(), name.begin(),
                       [&](wchar_t a, wchar_t b) { return lower(a) == lower(b); })) {
            return std::wstring(trim(line.substr(colon + 1)));
        }
    }
    return std::nullopt;
}

bool filter_matches(std::wstring_view filter, std::wstring_view uri) {
    // The filter as a sequence of items: a literal character, or a wildcard.
    enum class Kind { literal, any_run, any_one };
    struct Item {
        Kind kind;
        wchar_t c;
    };
    std::vector<Item> items;
    for (std::size_t i = 0; i < filter.size(); ++i) {
        const wchar_t c = filter[i];
        if (c == L'\\' && i + 1 < filter.size() && (filter[i + 1] == L'*' || filter[i + 1] == L'?')) {
            items.push_back({Kind::literal, filter[++i]});
        } else if (c == L'*') {
            items.push_back({Kind::any_run, c});
        } else if (c == L'?') {
            items.push_back({Kind::any_one, c});
        } else {
            items.push_back({Kind::literal, c});
        }
    }
    // Greedy matching that backs up to the last '*' on a mismatch.
    std::size_t item = 0, at = 0;
    std::size_t star_item = std::wstring_view::npos, star_at = 0;
    while (at < uri.size()) {
        if (item < items.size() && (items[item].kind == Kind::any_one ||
                                    (items[item].kind == Kind::literal && items[item].c == uri[at]))) {
            ++item;
            ++at;
        } else if (item < items.size() && items[item].kind == Kind::any_run) {
            star_item = item++;
            star_at = at;
        } else if (star_item != std::wstring_view::npos) {
            item = star_item + 1;
            at = ++star_at;
        } else {
            return false;
        }
    }
    while (item < items.size() && items[item].kind == Kind::any_run) ++item;
    return item == items.size();
}

std::wstring normalized_uri(std::wstring_view uri, bool with_fragment) {
    std::wstring result(uri);
    if (!with_fragment) {
        if (const auto hash = result.find(L'#'); hash != std::wstring::npos) result.erase(hash);
    }
    auto lower_ascii = [&](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i) {
            if (result[i] >= L'A' && result[i] <= L'Z')
                result[i] = static_cast<wchar_t>(result[i] - L'A' + L'a');
        }
    };
    const auto colon = result.find(L':');
    if (colon == std::wstring::npos || colon == 0) return result;
    const bool scheme_ok = std::all_of(result.begin(), result.begin() + colon, [](wchar_t c) {
        return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') ||
               c == L'+' || c == L'-' || c == L'.';
    });
    if (!scheme_ok) return result;
    lower_ascii(0, colon);
    if (result.compare(colon + 1, 2, L"//") != 0) return result;
    const std::size_t authority = colon + 3;
    std::size_t authority_end = result.find_first_of(L"/?#", authority);
    if (authority_end == std::wstring::npos) authority_end = result.size();
    const auto at_sign = result.rfind(L'@', authority_end);
    const std::size_t host = at_sign != std::wstring::npos && at_sign >= authority ? at_sign + 1 : authority;
    lower_ascii(host, authority_end);
    if (authority_end == result.size() || result[authority_end] != L'/') result.insert(authority_end, L"/");
    return result;
}

}  // namespace nimbrel::shell::testing
