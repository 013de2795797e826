#pragma once
// A fresh folder per test, with the registry stand-in's file and the temporary directory
// pointed into it, so no test touches the user's real settings or another test's files.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

namespace nimbrel::sysproxy::testing {

class ScopedEnvironment {
public:
    ScopedEnvironment(std::string name, const std::string& value) : name_(std::move(name)) {
        if (const char* old = std::getenv(name_.c_str())) old_ = old;
        ::setenv(name_.c_str(), value.c_str(), 1);
    }
    ~ScopedEnvironment() {
        if (old_) {
            ::setenv(name_.c_str(), old_->c_str(), 1);
        } else {
            ::unsetenv(name_.c_str());
        }
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

inline std::filesystem::path make_scratch_dir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "nimbrel-sysproxy-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    return pattern;
}

inline std::string read_bytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_bytes(const std::filesystem::path& file, std::string_view bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

/// Fixture: scratch() is private to the test; TMPDIR is scratch()/tmp (created 0700) and the
/// registry stand-in lives in scratch()/registry.json.
class ScratchTest : public ::testing::Test {
protected:
    ScratchTest()
        : scratch_(make_scratch_dir()),
          tmpdir_("TMPDIR", (scratch_ / "tmp").string()),
          registry_file_("NIMBREL_REGISTRY_FILE", (scratch_ / "registry.json").string()) {
        std::filesystem::create_directory(scratch_ / "tmp");
        ::chmod((scratch_ / "tmp").c_str(), 0700);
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
    ScopedEnvironment tmpdir_;
    ScopedEnvironment registry_file_;
};

}  // namespace nimbrel::sysproxy::testing
