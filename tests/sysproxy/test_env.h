#pragma once
// A fresh folder per test, and the registry this system has put back as it was after each
// test: on Windows the current user's real Internet Settings key (the tests that write it run
// one at a time), elsewhere the registry stand-in's file inside the folder.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>

#ifdef _WIN32
#include <windows.h>

#include <vector>
#endif

namespace nimbrel::sysproxy::testing {

class ScopedEnvironment {
public:
    ScopedEnvironment(std::string name, const std::string& value) : name_(std::move(name)) {
        if (const char* old = std::getenv(name_.c_str())) old_ = old;
        set(value);
    }
    ~ScopedEnvironment() { set(old_); }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    void set(const std::optional<std::string>& value) {
#ifdef _WIN32
        // Also the process environment that GetTempPathW reads; "" removes the variable.
        _putenv_s(name_.c_str(), value ? value->c_str() : "");
#else
        if (value) {
            ::setenv(name_.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name_.c_str());
        }
#endif
    }

    std::string name_;
    std::optional<std::string> old_;
};

inline std::filesystem::path make_scratch_dir() {
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto dir = std::filesystem::temp_directory_path() /
                   ("nimbrel-sysproxy-test-" + std::to_string(random()) + std::to_string(attempt));
        if (std::filesystem::create_directory(dir)) return dir;
    }
    throw std::runtime_error("no scratch folder");
}

inline std::string read_bytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_bytes(const std::filesystem::path& file, std::string_view bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

#ifdef _WIN32
/// Saves the values the tests touch in the current user's Internet Settings key, removes
/// them so that each test starts from an empty key, and puts them back afterwards.
class RegistryGuard {
public:
    RegistryGuard() {
        for (const wchar_t* name : kNames) saved_.push_back(read(name));
        for (const wchar_t* name : kNames) write(name, std::nullopt);
    }
    ~RegistryGuard() {
        for (std::size_t i = 0; i < std::size(kNames); ++i) write(kNames[i], saved_[i]);
    }
    RegistryGuard(const RegistryGuard&) = delete;
    RegistryGuard& operator=(const RegistryGuard&) = delete;

private:
    struct Raw {
        DWORD type;
        std::vector<BYTE> data;
    };
    static constexpr const wchar_t* kSubKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
    static constexpr const wchar_t* kNames[] = {L"ProxyEnable", L"ProxyServer", L"ProxyOverride"};

    static std::optional<Raw> read(const wchar_t* name) {
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, kSubKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return std::nullopt;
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
        if (RegCreateKeyExW(HKEY_CURRENT_USER, kSubKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) !=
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
class ScratchTest : public ::testing::Test {
protected:
    ScratchTest()
        : scratch_(make_scratch_dir())
#ifndef _WIN32
          ,
          registry_file_("NIMBREL_REGISTRY_FILE", (scratch_ / "registry.json").string())
#endif
    {
        std::filesystem::create_directory(scratch_ / "tmp");
        std::filesystem::permissions(scratch_ / "tmp", std::filesystem::perms::owner_all);
    }
    ~ScratchTest() override {
        std::error_code ignored;
        std::filesystem::permissions(scratch_, std::filesystem::perms::owner_all, ignored);
        std::filesystem::remove_all(scratch_, ignored);
    }

    const std::filesystem::path& scratch() const { return scratch_; }
    std::filesystem::path tmp() const { return scratch_ / "tmp"; }
    std::filesystem::path registry_file() const { return scratch_ / "registry.json"; }

private:
    std::filesystem::path scratch_;
#ifndef _WIN32
    ScopedEnvironment registry_file_;
#endif
};

/// Fixture for tests of this machine's registry: ScratchTest, and on Windows the current
/// user's real key, emptied of the values the tests touch and restored afterwards (these
/// tests run one at a time).
class RegistryTest : public ScratchTest {
#ifdef _WIN32
private:
    RegistryGuard registry_;
#endif
};

}  // namespace nimbrel::sysproxy::testing
