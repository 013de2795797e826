#pragma once
// What the platform tests need from the system they run on: a scratch folder, environment
// variables set for one test, and the error codes each system gives for the same failure.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>

#include "support/os_failure.h"

namespace nimbrel::platform::testing {

/// Sets an environment variable for the life of the object, then puts the old value back.
class ScopedEnvironment {
public:
    ScopedEnvironment(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
        if (const char* old = std::getenv(name_.c_str())) old_ = old;
        set(value);
    }
    ~ScopedEnvironment() { set(old_); }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    void set(const std::optional<std::string>& value) {
#ifdef _WIN32
        // _putenv_s updates the process environment that child processes and the system's
        // own functions (GetTempPathW) read, not only the C runtime's copy; "" removes.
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

/// A new empty folder under the system's temporary directory.
inline std::filesystem::path make_scratch_dir(std::string_view stem) {
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto dir = std::filesystem::temp_directory_path() /
                   (std::string(stem) + "-" + std::to_string(random()) + std::to_string(attempt));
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

/// Fixture: a private scratch folder, removed afterwards.
class ScratchTest : public ::testing::Test {
protected:
    ScratchTest() : scratch_(make_scratch_dir("nimbrel-platform-test")) {}
    ~ScratchTest() override {
        std::error_code ignored;
        std::filesystem::permissions(scratch_, std::filesystem::perms::owner_all, ignored);
        std::filesystem::remove_all(scratch_, ignored);
    }
    const std::filesystem::path& scratch() const { return scratch_; }

private:
    std::filesystem::path scratch_;
};

}  // namespace nimbrel::platform::testing
