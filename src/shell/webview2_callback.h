#pragma once
// WebView2's completion and event handlers as plain functions: one small COM object per
// handler, written by hand (MinGW has no WRL).

#include <atomic>
#include <functional>

#include "shell/webview_com.h"

namespace nimbrel::shell {

/// A COM object of `Interface`, whose one method Invoke(Args...) calls a function.
template <typename Interface, typename... Args>
class Callback final : public Interface {
public:
    using Function = std::function<HRESULT(Args...)>;

    /// A new handler with one reference, owned by the returned pointer.
    static ComPtr<Interface> make(const IID& iid, Function function) {
        return ComPtr<Interface>::adopt(new Callback(iid, std::move(function)));
    }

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
    HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return function_(args...); }

private:
    Callback(const IID& iid, Function function) : iid_(iid), function_(std::move(function)) {}

    const IID& iid_;
    Function function_;
    std::atomic<ULONG> references_{1};
};

}  // namespace nimbrel::shell
