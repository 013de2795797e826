#pragma once
// What tests need from the system they run on, for POSIX and Windows alike: environment
// variables set for one test, a scratch folder of the test's own, and the user's temporary
// directory pointed into it.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>

namespace nimbrel::testing {

/// Sets an environment variable (or removes it, for nullopt) for the life of the object,
/// then puts the old value back. On Windows an empty value removes the variable too.
class ScopedEnv {
public:
    ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
        if (const char* old = std::getenv(name_.c_str())) old_ = old;
        set(value);
    }
    ~ScopedEnv() { set(old_); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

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

/// Creates `folder` (its parent must exist) for the current user alone and gives it back.
inline std::filesystem::path make_private_dir(const std::filesystem::path& folder) {
    std::filesystem::create_directory(folder);
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
    return folder;
}

/// A new empty folder under the system's temporary directory that only the current user may
/// open, removed with everything in it at the end.
class ScratchDir {
public:
    explicit ScratchDir(std::string_view stem = "nimbrel-test") {
        std::random_device random;
        const auto base = std::filesystem::temp_directory_path();
        for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
            auto dir = base / (std::string(stem) + "-" + std::to_string(random()) + std::to_string(attempt));
            if (std::filesystem::create_directory(dir)) path_ = dir;
        }
        if (path_.empty()) throw std::runtime_error("no scratch folder");
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all);
    }
    ~ScratchDir() {
        // A test may have taken the folder's own permissions away.
        std::error_code ignored;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ignored);
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

/// Points the user's temporary directory at `folder` for the life of the object: $TMPDIR on
/// POSIX, TMP and TEMP on Windows (GetTempPathW reads TMP first).
class ScopedTempDirSetting {
public:
    explicit ScopedTempDirSetting(const std::filesystem::path& folder)
#ifdef _WIN32
        : tmp_("TMP", folder.string()),
          temp_("TEMP", folder.string())
#else
        : tmpdir_("TMPDIR", folder.string())
#endif
    {
    }

private:
#ifdef _WIN32
    ScopedEnv tmp_;
    ScopedEnv temp_;
#else
    ScopedEnv tmpdir_;
#endif
};

/// A scratch folder that is the user's temporary directory for the life of the object.
class ScopedTempDir {
public:
    explicit ScopedTempDir(std::string_view stem = "nimbrel-test") : dir_(stem), setting_(dir_.path()) {}

    const std::filesystem::path& path() const { return dir_.path(); }
    /// The certificate authority's folder under it.
    std::filesystem::path ca_dir() const { return path() / "nimbrel-capture-ca"; }

private:
    ScratchDir dir_;
    ScopedTempDirSetting setting_;
};

/// Fixture: a scratch folder of the test's own, removed afterwards.
class ScratchTest : public ::testing::Test {
protected:
    explicit ScratchTest(std::string_view stem = "nimbrel-test") : scratch_(stem) {}
    const std::filesystem::path& scratch() const { return scratch_.path(); }

private:
    ScratchDir scratch_;
};

/// The whole content of `file` (empty when it cannot be read).
inline std::string read_bytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

/// Writes `bytes` to `file`, replacing it.
inline void write_bytes(const std::filesystem::path& file, std::string_view bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace nimbrel::testing
