#pragma once
// A fresh folder per test, and the registry this system has put back as it was after each
// test: on Windows the current user's real Internet Settings key (the tests that write it run
// one at a time), elsewhere the registry stand-in's file inside the folder.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#ifdef _WIN32
#include <windows.h>

#include <vector>
#endif

#include "platform/registry.h"
#include "support/scratch.h"

namespace nimbrel::sysproxy::testing {

using nimbrel::testing::read_bytes;
using nimbrel::testing::ScopedEnv;
using nimbrel::testing::write_bytes;

#ifdef _WIN32
/// Saves the values the tests touch in the current user's Internet Settings key, removes
/// them so that each test starts from an empty key, and puts them back afterwards.
class RegistryGuard {
public:
    RegistryGuard() {
        for (const wchar_t* name : names) saved_.push_back(read(name));
        for (const wchar_t* name : names) write(name, std::nullopt);
    }
    ~RegistryGuard() {
        for (std::size_t i = 0; i < std::size(names); ++i) write(names[i], saved_[i]);
    }
    RegistryGuard(const RegistryGuard&) = delete;
    RegistryGuard& operator=(const RegistryGuard&) = delete;

private:
    struct Raw {
        DWORD type;
        std::vector<BYTE> data;
    };
    static constexpr const wchar_t* sub_key =
        L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
    static constexpr const wchar_t* names[] = {L"ProxyEnable", L"ProxyServer", L"ProxyOverride"};

    static std::optional<Raw> read(const wchar_t* name) {
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, sub_key, 0, KEY_READ, &key) != ERROR_SUCCESS)
            return std::nullopt;
        Raw raw{};
        DWORD size = 0;
        std::optional<Raw> found;
        if (RegQueryValueExW(key, name, nullptr, &raw.type, nullptr, &size) == ERROR_SUCCESS) {
            raw.data.resize(size);
            if (RegQueryValueExW(key, name, nullptr, &raw.type, raw.data.data(), &size) == ERROR_SUCCESS) {
                raw.data.resize(size);
                found = std::move(raw);
            }
        }
        RegCloseKey(key);
        return found;
    }
    static void write(const wchar_t* name, const std::optional<Raw>& raw) {
        HKEY key = nullptr;
        if (RegCreateKeyExW(HKEY_CURRENT_USER, sub_key, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) !=
            ERROR_SUCCESS) {
            return;
        }
        if (raw) {
            RegSetValueExW(key, name, 0, raw->type, raw->data.data(), static_cast<DWORD>(raw->data.size()));
        } else {
            RegDeleteValueW(key, name);
        }
        RegCloseKey(key);
    }

    std::vector<std::optional<Raw>> saved_;
};
#endif

/// Fixture: scratch() is private to the test, with a private folder tmp() in it for the
/// tests' temporary directory; this machine's registry, where it is the stand-in, lives in
/// scratch()/registry.json and starts empty.
class IsolatedSystemTest : public nimbrel::testing::ScratchTest {
protected:
    IsolatedSystemTest() { nimbrel::testing::make_private_dir(tmp()); }

    std::filesystem::path tmp() const { return scratch() / "tmp"; }
    std::filesystem::path registry_file() const { return scratch() / "registry.json"; }

private:
#ifndef _WIN32
    ScopedEnv registry_file_{platform::registry_file_variable, registry_file().string()};
#endif
};

/// Fixture for tests of this machine's registry: IsolatedSystemTest, and on Windows the current
/// user's real key, emptied of the values the tests touch and restored afterwards (these
/// tests run one at a time).
class RegistryTest : public IsolatedSystemTest {
#ifdef _WIN32
private:
    RegistryGuard registry_;
#endif
};

}  // namespace nimbrel::sysproxy::testing
