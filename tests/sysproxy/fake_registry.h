#pragma once
// An in-memory registry key for tests: values as raw bytes, failures injected per operation
// and value name, and a count of open handles to prove every path closes its key.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/registry.h"

namespace nimbrel::sysproxy::testing {

inline const std::string access_denied = "Access is denied. (os error 5)";
inline const std::string not_found = "The system cannot find the file specified. (os error 2)";

/// REG_DWORD bytes.
inline platform::RegistryValue dword(std::uint32_t n) {
    return {platform::registry_type::dword,
            {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8),
             static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 24)}};
}

/// UTF-16LE bytes of `text` (ASCII or any UTF-8) followed by one NUL, typed `type`.
inline platform::RegistryValue wide_string(std::string_view text,
                                           std::uint32_t type = platform::registry_type::sz) {
    platform::RegistryValue value{type, {}};
    for (char16_t unit : platform::utf8_to_utf16(text)) {
        value.data.push_back(static_cast<std::uint8_t>(unit & 0xFF));
        value.data.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
    value.data.push_back(0);
    value.data.push_back(0);
    return value;
}

inline platform::RegistryValue raw(std::uint32_t type, std::vector<std::uint8_t> bytes) {
    return {type, std::move(bytes)};
}

using ValueMap = std::map<std::string, platform::RegistryValue>;

class FakeRegistry final : public platform::Registry {
public:
    ValueMap values;
    /// Injected failures: the error text the operation returns.
    std::optional<std::string> fail_open_read;
    std::optional<std::string> fail_open_write;
    std::map<std::string, std::string> fail_query;
    std::map<std::string, std::string> fail_set;
    std::optional<std::string> fail_delete;
    /// Handles open right now.
    int open_handles = 0;
    /// Every call, in order: "open read", "set ProxyEnable", "delete ProxyServer", "close", ...
    std::vector<std::string> calls;

    Result<std::unique_ptr<platform::RegistryKey>> open_internet_settings(
        platform::RegistryAccess access) override {
        bool read = access == platform::RegistryAccess::Read;
        calls.push_back(read ? "open read" : "open write");
        const auto& failure = read ? fail_open_read : fail_open_write;
        if (failure) return make_error(*failure);
        ++open_handles;
        return std::unique_ptr<platform::RegistryKey>(std::make_unique<Key>(*this, access));
    }

private:
    class Key final : public platform::RegistryKey {
    public:
        Key(FakeRegistry& owner, platform::RegistryAccess access) : owner_(owner), access_(access) {}
        ~Key() override {
            --owner_.open_handles;
            owner_.calls.push_back("close");
        }

        Result<platform::RegistryValue> query_value(std::string_view name) override {
            std::string key(name);
            owner_.calls.push_back("query " + key);
            if (access_ != platform::RegistryAccess::Read) return make_error(access_denied);
            if (auto it = owner_.fail_query.find(key); it != owner_.fail_query.end())
                return make_error(it->second);
            auto it = owner_.values.find(key);
            if (it == owner_.values.end()) return make_error(not_found);
            return it->second;
        }
        Status set_dword(std::string_view name, std::uint32_t value) override {
            return set(name, dword(value));
        }
        Status set_string(std::string_view name, std::string_view text) override {
            return set(name, wide_string(text));
        }
        Status delete_value(std::string_view name) override {
            std::string key(name);
            owner_.calls.push_back("delete " + key);
            if (access_ != platform::RegistryAccess::Write) return make_error(access_denied);
            if (owner_.fail_delete) return make_error(*owner_.fail_delete);
            if (owner_.values.erase(key) == 0) return make_error(not_found);
            return {};
        }

    private:
        Status set(std::string_view name, platform::RegistryValue value) {
            std::string key(name);
            owner_.calls.push_back("set " + key);
            if (access_ != platform::RegistryAccess::Write) return make_error(access_denied);
            if (auto it = owner_.fail_set.find(key); it != owner_.fail_set.end())
                return make_error(it->second);
            owner_.values[key] = std::move(value);
            return {};
        }

        FakeRegistry& owner_;
        platform::RegistryAccess access_;
    };
};

}  // namespace nimbrel::sysproxy::testing
