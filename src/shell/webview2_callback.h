#pragma once
// WebView2's completion and event handlers as plain functions: one small COM object per
// handler, written by hand (MinGW has no WRL), on the IUnknown part every such object shares.

#include <atomic>
#include <exception>
#include <functional>

#include "model/result.h"
#include "platform/diagnostics.h"
#include "shell/webview_com.h"

namespace nimbrel::shell {

/// The IUnknown part of a COM object of one interface: QueryInterface answers for IUnknown and
/// `iid`, and the object deletes itself when its last reference goes.
template <typename Interface>
class ComObject : public Interface {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, iid_)) {
            *out = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }

protected:
    /// One reference, which the creator owns.
    explicit ComObject(const IID& iid) : iid_(iid) {}
    virtual ~ComObject() = default;

private:
    const IID& iid_;
    std::atomic<ULONG> references_{1};
};

/// A COM object of `Interface` (whose ID is `iid`), whose one method Invoke calls a function
/// taking Invoke's arguments.
template <typename Interface, const IID& iid, typename Invoke = decltype(&Interface::Invoke)>
class Callback;

template <typename Interface, const IID& iid, typename Declaring, typename... Args>
class Callback<Interface, iid, HRESULT (Declaring::*)(Args...)> final : public ComObject<Interface> {
public:
    using Function = std::function<HRESULT(Args...)>;

    /// A new handler with one reference, owned by the returned pointer.
    static ComPtr<Interface> make(Function function) {
        return ComPtr<Interface>::adopt(new Callback(std::move(function)));
    }

    /// Runs the function. The caller is the runtime: an exception must not unwind through its
    /// frames, so a fault is reported on standard error and answered with an error HRESULT.
    HRESULT STDMETHODCALLTYPE Invoke(Args... args) override {
        try {
            return function_(args...);
        } catch (...) {
            platform::write_diagnostic_line("a web view handler failed: ",
                                            exception_text(std::current_exception()));
            return E_UNEXPECTED;
        }
    }

private:
    explicit Callback(Function function) : ComObject<Interface>(iid), function_(std::move(function)) {}

    Function function_;
};

/// The handlers the shell gives the runtime.
using EnvironmentCreated = Callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                                    IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>;
using ControllerCreated = Callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                                   IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>;
using ScriptAdded = Callback<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
                             IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>;
using NavigationStarting =
    Callback<ICoreWebView2NavigationStartingEventHandler, IID_ICoreWebView2NavigationStartingEventHandler>;
using ContentLoading =
    Callback<ICoreWebView2ContentLoadingEventHandler, IID_ICoreWebView2ContentLoadingEventHandler>;
using NavigationCompleted =
    Callback<ICoreWebView2NavigationCompletedEventHandler, IID_ICoreWebView2NavigationCompletedEventHandler>;
using WebMessageReceived =
    Callback<ICoreWebView2WebMessageReceivedEventHandler, IID_ICoreWebView2WebMessageReceivedEventHandler>;
using WebResourceRequested = Callback<ICoreWebView2WebResourceRequestedEventHandler,
                                      IID_ICoreWebView2WebResourceRequestedEventHandler>;
using NewWindowRequested =
    Callback<ICoreWebView2NewWindowRequestedEventHandler, IID_ICoreWebView2NewWindowRequestedEventHandler>;
using WindowCloseRequested = Callback<ICoreWebView2WindowCloseRequestedEventHandler,
                                      IID_ICoreWebView2WindowCloseRequestedEventHandler>;

}  // namespace nimbrel::shell
