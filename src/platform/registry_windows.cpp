// The registry on Windows, through advapi32.
#ifdef _WIN32

#include <string>
#include <vector>

#include "platform/os_error.h"
#include "platform/registry.h"
#include "platform/windows_api.h"

#ifdef _MSC_VER
#pragma comment(lib, "advapi32.lib")
#endif

namespace nimbrel::platform {

namespace {

std::string registry_error(LSTATUS code) { return os_error_message(static_cast<long>(code)); }

class WindowsRegistryKey final : public RegistryKey {
public:
    explicit WindowsRegistryKey(HKEY key) : key_(key) {}
    ~WindowsRegistryKey() override { RegCloseKey(key_); }
    WindowsRegistryKey(const WindowsRegistryKey&) = delete;
    WindowsRegistryKey& operator=(const WindowsRegistryKey&) = delete;

    Result<RegistryValue> query_value(std::string_view name) override {
        std::wstring value_name = wide_text(name);
        RegistryValue value;
        std::vector<std::uint8_t> buffer(256);
        for (;;) {
            DWORD type = 0;
            DWORD size = static_cast<DWORD>(buffer.size());
            LSTATUS status = RegQueryValueExW(key_, value_name.c_str(), nullptr, &type, buffer.data(), &size);
            if (status == ERROR_MORE_DATA) {
                // The value may grow between calls: keep enlarging to what the system reports.
                buffer.resize(size > buffer.size() ? size : buffer.size() * 2);
                continue;
            }
            if (status != ERROR_SUCCESS) return make_error(registry_error(status));
            buffer.resize(size);
            value.type = type;
            value.data = std::move(buffer);
            return value;
        }
    }

    Status set_dword(std::string_view name, std::uint32_t number) override {
        const BYTE bytes[4] = {static_cast<BYTE>(number), static_cast<BYTE>(number >> 8),
                               static_cast<BYTE>(number >> 16), static_cast<BYTE>(number >> 24)};
        std::wstring value_name = wide_text(name);
        LSTATUS status = RegSetValueExW(key_, value_name.c_str(), 0, REG_DWORD, bytes, sizeof bytes);
        if (status != ERROR_SUCCESS) return make_error(registry_error(status));
        return {};
    }

    Status set_string(std::string_view name, std::string_view utf8_text) override {
        std::wstring value_name = wide_text(name);
        std::wstring text = wide_text(utf8_text);
        // The byte count includes the terminating NUL.
        DWORD bytes = static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t));
        LSTATUS status = RegSetValueExW(key_, value_name.c_str(), 0, REG_SZ,
                                        reinterpret_cast<const BYTE*>(text.c_str()), bytes);
        if (status != ERROR_SUCCESS) return make_error(registry_error(status));
        return {};
    }

    Status delete_value(std::string_view name) override {
        std::wstring value_name = wide_text(name);
        LSTATUS status = RegDeleteValueW(key_, value_name.c_str());
        if (status != ERROR_SUCCESS) return make_error(registry_error(status));
        return {};
    }

private:
    HKEY key_;
};

class WindowsRegistry final : public Registry {
public:
    Result<std::unique_ptr<RegistryKey>> open_internet_settings(RegistryAccess access) override {
        std::wstring sub_key = wide_text(internet_settings_sub_key);
        HKEY key = nullptr;
        REGSAM rights = access == RegistryAccess::Read ? KEY_READ : KEY_WRITE;
        LSTATUS status = RegOpenKeyExW(HKEY_CURRENT_USER, sub_key.c_str(), 0, rights, &key);
        if (status != ERROR_SUCCESS) return make_error(registry_error(status));
        try {
            return std::unique_ptr<RegistryKey>(std::make_unique<WindowsRegistryKey>(key));
        } catch (...) {
            RegCloseKey(key);
            throw;
        }
    }
};

}  // namespace

Registry& system_registry() {
    static WindowsRegistry registry;
    return registry;
}

}  // namespace nimbrel::platform

#endif  // _WIN32
