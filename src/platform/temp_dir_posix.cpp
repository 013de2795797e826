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

bool tmpdir_is_set() {
    const char* value = std::getenv("TMPDIR");
    return value != nullptr && *value != '\0';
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
                auto created = create_and_check(parent, false);
                if (!created) return created;
            }
        }
        if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return make_error(last_os_error_message());
        if (::lstat(dir.c_str(), &info) != 0) return make_error(last_os_error_message());
    }
    if (!check) return {};
    return check_private(dir, info);
}

}  // namespace

std::filesystem::path temp_dir_path() {
    if (tmpdir_is_set()) return std::filesystem::path(std::getenv("TMPDIR"));
    return per_user_temp_folder();
}

Result<std::filesystem::path> user_temp_dir() {
    if (tmpdir_is_set()) return temp_dir_path();
    auto base = per_user_temp_folder();
    auto ready = create_and_check(base, true);
    if (!ready) return make_error(ready.error());
    return base;
}

Result<void> ensure_private_dir(const std::filesystem::path& dir) {
    if (!tmpdir_is_set()) {
        // Our own per-user base stands in for the system's private temporary directory, so it
        // gets the same checks as the folders inside it.
        auto base = per_user_temp_folder();
        auto relative = dir.lexically_relative(base);
        if (!relative.empty() && *relative.begin() != "..") {
            auto ready = create_and_check(base, true);
            if (!ready) return ready;
        }
    }
    return create_and_check(dir, true);
}

Result<void> check_private_dir_if_exists(const std::filesystem::path& dir) {
    struct stat info {};
    if (::lstat(dir.c_str(), &info) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return {};
        return make_error(last_os_error_message());
    }
    if (!tmpdir_is_set()) {
        auto base = per_user_temp_folder();
        auto relative = dir.lexically_relative(base);
        if (!relative.empty() && *relative.begin() != ".." && relative != ".") {
            struct stat base_info {};
            if (::lstat(base.c_str(), &base_info) != 0) return make_error(last_os_error_message());
            auto checked = check_private(base, base_info);
            if (!checked) return checked;
        }
    }
    return check_private(dir, info);
}

}  // namespace nimbrel::platform

#endif  // !_WIN32
