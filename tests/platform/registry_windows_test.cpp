// The registry layer against the system's registry (Wine's, under the test runner): the exact
// types and bytes written, and the system's codes for failures. Every test restores the two
// values it touches.
#ifdef _WIN32

#include <gtest/gtest.h>
#include <windows.h>

#include <optional>

#include "platform/os_error.h"
#include "platform/registry.h"
#include "sysproxy/windows_settings.h"

namespace nimbrel::platform {
namespace {

const wchar_t* const sub_key = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

/// One value straight from advapi32, bypassing the layer under test.
std::optional<RegistryValue> raw_value(const wchar_t* name) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, sub_key, 0, KEY_READ, &key) != ERROR_SUCCESS) return std::nullopt;
    DWORD type = 0;
    DWORD size = 0;
    std::optional<RegistryValue> value;
    if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
        RegistryValue found{type, std::vector<std::uint8_t>(size)};
        if (RegQueryValueExW(key, name, nullptr, &type, found.data.data(), &size) == ERROR_SUCCESS) {
            found.data.resize(size);
            value = std::move(found);
        }
    }
    RegCloseKey(key);
    return value;
}

void put_raw_value(const wchar_t* name, const std::optional<RegistryValue>& value) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, sub_key, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    if (value) {
        RegSetValueExW(key, name, 0, value->type, value->data.data(), static_cast<DWORD>(value->data.size()));
    } else {
        RegDeleteValueW(key, name);
    }
    RegCloseKey(key);
}

std::vector<std::uint8_t> utf16_bytes_with_nul(std::u16string_view text) {
    std::vector<std::uint8_t> bytes;
    for (char16_t unit : text) {
        bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
    bytes.push_back(0);
    bytes.push_back(0);
    return bytes;
}

class WindowsRegistry : public ::testing::Test {
protected:
    WindowsRegistry() : enable_(raw_value(L"ProxyEnable")), server_(raw_value(L"ProxyServer")) {}
    ~WindowsRegistry() override {
        put_raw_value(L"ProxyEnable", enable_);
        put_raw_value(L"ProxyServer", server_);
    }

    std::unique_ptr<RegistryKey> open(RegistryAccess access) {
        auto key = system_registry().open_internet_settings(access);
        EXPECT_TRUE(key) << key.error();
        return key ? std::move(*key) : nullptr;
    }

private:
    std::optional<RegistryValue> enable_;
    std::optional<RegistryValue> server_;
};

TEST_F(WindowsRegistry, WritesTheExactTypesAndBytes) {
    auto key = open(RegistryAccess::Write);
    ASSERT_TRUE(key);
    ASSERT_TRUE(key->set_dword("ProxyEnable", 0x01020304));
    ASSERT_TRUE(key->set_string("ProxyServer", "http=127.0.0.1:8899;https=127.0.0.1:8899"));
    key.reset();

    EXPECT_EQ(raw_value(L"ProxyEnable"), (RegistryValue{REG_DWORD, {0x04, 0x03, 0x02, 0x01}}));
    EXPECT_EQ(raw_value(L"ProxyServer"),
              (RegistryValue{REG_SZ, utf16_bytes_with_nul(u"http=127.0.0.1:8899;https=127.0.0.1:8899")}))
        << "UTF-16LE with one terminating NUL, counted in the size";
}

TEST_F(WindowsRegistry, ReadsWhatWasWrittenWhateverItsLength) {
    const std::string long_text = "http=" + std::string(5000, 'a') + ":1;https=证书.example:2";
    auto writer = open(RegistryAccess::Write);
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writer->set_string("ProxyServer", long_text));
    writer.reset();

    auto reader = open(RegistryAccess::Read);
    ASSERT_TRUE(reader);
    auto value = reader->query_value("ProxyServer");
    ASSERT_TRUE(value) << value.error();
    EXPECT_EQ(value->type, static_cast<std::uint32_t>(REG_SZ));
    EXPECT_EQ(value->data, utf16_bytes_with_nul(utf8_to_utf16(long_text)));
}

TEST_F(WindowsRegistry, FailuresAreTheSystemsCodes) {
    put_raw_value(L"ProxyServer", std::nullopt);
    auto reader = open(RegistryAccess::Read);
    ASSERT_TRUE(reader);
    auto missing = reader->query_value("ProxyServer");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), os_error_message(ERROR_FILE_NOT_FOUND));
    // A key opened for reading cannot be written.
    auto denied = reader->set_dword("ProxyEnable", 1);
    ASSERT_FALSE(denied);
    EXPECT_EQ(denied.error(), os_error_message(ERROR_ACCESS_DENIED));
    reader.reset();

    auto writer = open(RegistryAccess::Write);
    ASSERT_TRUE(writer);
    auto not_there = writer->delete_value("ProxyServer");
    ASSERT_FALSE(not_there);
    EXPECT_EQ(not_there.error(), os_error_message(ERROR_FILE_NOT_FOUND));
}

TEST_F(WindowsRegistry, SwitchOnAndRestoreThroughTheSystemRegistry) {
    put_raw_value(L"ProxyEnable", RegistryValue{REG_DWORD_BIG_ENDIAN, {0, 0, 0, 1}});
    put_raw_value(L"ProxyServer",
                  RegistryValue{REG_MULTI_SZ, utf16_bytes_with_nul(std::u16string_view(u"a:1\0b:2\0", 8))});

    auto switched =
        sysproxy::enable_windows_proxy(system_registry(), sysproxy::system_proxy_host("0.0.0.0"), 8899);
    ASSERT_TRUE(switched.ok()) << switched.error().text;
    EXPECT_EQ(switched->windows_raw_proxy_enable, 1u);
    EXPECT_EQ(switched->windows_raw_proxy_server, "a:1\nb:2");
    EXPECT_EQ(raw_value(L"ProxyEnable"), (RegistryValue{REG_DWORD, {1, 0, 0, 0}}));
    EXPECT_EQ(raw_value(L"ProxyServer"),
              (RegistryValue{REG_SZ, utf16_bytes_with_nul(u"http=127.0.0.1:8899;https=127.0.0.1:8899")}));

    ASSERT_TRUE(sysproxy::restore_windows_proxy(system_registry(), *switched));
    // The raw values come back as the text read, written as REG_SZ: the types the setting
    // had are not kept, its meaning is.
    EXPECT_EQ(raw_value(L"ProxyEnable"), (RegistryValue{REG_DWORD, {1, 0, 0, 0}}));
    EXPECT_EQ(raw_value(L"ProxyServer"), (RegistryValue{REG_SZ, utf16_bytes_with_nul(u"a:1\nb:2")}));
}

TEST_F(WindowsRegistry, RestoreOfNothingDeletesTheServer) {
    put_raw_value(L"ProxyEnable", std::nullopt);
    put_raw_value(L"ProxyServer", std::nullopt);
    auto switched = sysproxy::enable_windows_proxy(system_registry(), "192.168.1.20", 8899);
    ASSERT_TRUE(switched.ok()) << switched.error().text;
    ASSERT_TRUE(sysproxy::restore_windows_proxy(system_registry(), *switched));
    EXPECT_EQ(raw_value(L"ProxyEnable"), (RegistryValue{REG_DWORD, {0, 0, 0, 0}}));
    EXPECT_FALSE(raw_value(L"ProxyServer")) << "a value that was not there is deleted again";
}

}  // namespace
}  // namespace nimbrel::platform

#endif  // _WIN32
