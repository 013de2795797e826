#pragma once
// The WebView2 SDK's COM interfaces as this program uses them with MinGW-w64, and what the Windows shell
// files share about it. The SDK's own header is compiled as C++ (no CINTERFACE); its interface IDs are
// defined in it, so the IID_ constants are used (MinGW's __uuidof cannot link them).

#include "platform/windows_api.h"
// windows_api.h brings <windows.h>; the SDK header needs the COM and OLE declarations too.
#include <WebView2.h>
#include <objbase.h>

#include <string>
#include <utility>

namespace nimbrel::shell {

/// CreateCoreWebView2EnvironmentWithOptions, as the runtime's loader exports it.
using CreateWebViewEnvironment = HRESULT(STDAPICALLTYPE*)(
    PCWSTR browser_folder, PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done);

/// Makes every web view come from `create` instead of the runtime found through the loader
/// DLL beside the program (tests hand in a stand-in). Null goes back to the loader.
void use_webview_environment_factory(CreateWebViewEnvironment create);

/// A COM reference that releases what it holds.
template <typename T>
class ComPtr {
public:
    ComPtr() = default;
    ComPtr(const ComPtr& other) : ptr_(other.ptr_) {
        if (ptr_) ptr_->AddRef();
    }
    ComPtr(ComPtr&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
    ComPtr& operator=(ComPtr other) noexcept {
        std::swap(ptr_, other.ptr_);
        return *this;
    }
    ~ComPtr() { reset(); }

    /// Takes a reference the caller already owns (as a creating call returns it).
    static ComPtr adopt(T* ptr) {
        ComPtr owned;
        owned.ptr_ = ptr;
        return owned;
    }
    /// Adds a reference to a borrowed pointer (as an event hands it in).
    static ComPtr share(T* ptr) {
        if (ptr) ptr->AddRef();
        return adopt(ptr);
    }

    void reset() {
        if (ptr_) std::exchange(ptr_, nullptr)->Release();
    }
    T* get() const { return ptr_; }
    T* operator->() const { return ptr_; }
    explicit operator bool() const { return ptr_ != nullptr; }
    /// For a call that writes a new reference out.
    T** put() {
        reset();
        return &ptr_;
    }

private:
    T* ptr_ = nullptr;
};

/// A text the SDK allocated for the caller (CoTaskMemAlloc) as UTF-8; the memory is freed.
std::string take_co_text(LPWSTR text);

/// "0x80070002" for a failed call's HRESULT.
std::string hresult_text(HRESULT result);

}  // namespace nimbrel::shell
