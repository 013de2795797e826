// The temporary directory and private folders on POSIX systems.
#ifndef _WIN32

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/os_error.h"
#include "platform/path_text.h"
#include "platform/temp_dir.h"

namespace nimbrel::platform {

namespace {

std::filesystem::path per_user_temp_folder() { return "/tmp/nimbrel-" + std::to_string(::getuid()); }

/// $TMPDIR when set and not empty.
const char* chosen_temp_dir() {
    const char* value = std::getenv("TMPDIR");
    return value != nullptr && *value != '\0' ? value : nullptr;
}

/// True when `dir` is the per-user folder or lies inside it.
bool within_per_user_folder(const std::filesystem::path& dir) {
    auto relative = dir.lexically_relative(per_user_temp_folder());
    return !relative.empty() && *relative.begin() != "..";
}

Error refuse(const std::filesystem::path& dir, std::string_view why) {
    return make_error("Refusing to use " + path_to_utf8(dir) + ": " + std::string(why));
}

/// Checks an existing path: a real directory (no symbolic link), ours, closed to others.
Result<void> check_private(const std::filesystem::path& dir, const struct stat& info) {
    if (S_ISLNK(info.st_mode)) return refuse(dir, "it is a symbolic link");
    if (!S_ISDIR(info.st_mode)) return refuse(dir, "it is not a directory");
    if (info.st_uid != ::geteuid()) return refuse(dir, "it is owned by another user");
    if ((info.st_mode & (S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH)) != 0) {
        return refuse(dir, "it is readable or writable by other users");
    }
    return {};
}

/// Creates `dir` with mode 0700 when missing (parents first), then checks it.
Result<void> create_and_check(const std::filesystem::path& dir, bool check) {
    struct stat info {};
    if (::lstat(dir.c_str(), &info) != 0) {
        if (errno != ENOENT) return make_error(last_os_error_message());
        auto parent = dir.parent_path();
        if (!parent.empty() && parent != dir) {
            struct stat parent_info {};
            if (::stat(parent.c_str(), &parent_info) != 0) {
                NIMBREL_TRY(create_and_check(parent, false));
            }
        }
        if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return make_error(last_os_error_message());
        if (::lstat(dir.c_str(), &info) != 0) return make_error(last_os_error_message());
    }
    if (!check) return {};
    return check_private(dir, info);
}

class SystemTempDir final : public TempDir {
public:
    std::filesystem::path path() const override {
        if (const char* chosen = chosen_temp_dir()) return chosen;
        return per_user_temp_folder();
    }

    Result<std::filesystem::path> prepare() const override {
        if (const char* chosen = chosen_temp_dir()) return std::filesystem::path(chosen);
        auto base = per_user_temp_folder();
        NIMBREL_TRY(create_and_check(base, true));
        return base;
    }
};

}  // namespace

TempDir& system_temp_dir() {
    static SystemTempDir temp_dir;
    return temp_dir;
}

Result<void> ensure_private_dir(const std::filesystem::path& dir) {
    // Our own per-user folder stands in for the system's private temporary directory, so it
    // gets the same checks as the folders inside it.
    if (within_per_user_folder(dir)) {
        NIMBREL_TRY(create_and_check(per_user_temp_folder(), true));
    }
    return create_and_check(dir, true);
}

Result<void> check_private_dir_if_exists(const std::filesystem::path& dir) {
    struct stat info {};
    if (::lstat(dir.c_str(), &info) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return {};
        return make_error(last_os_error_message());
    }
    const auto base = per_user_temp_folder();
    if (within_per_user_folder(dir) && dir.lexically_relative(base) != ".") {
        struct stat base_info {};
        if (::lstat(base.c_str(), &base_info) != 0) return make_error(last_os_error_message());
        NIMBREL_TRY(check_private(base, base_info));
    }
    return check_private(dir, info);
}

}  // namespace nimbrel::platform

#endif  // !_WIN32
