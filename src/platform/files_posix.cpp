// Files on POSIX systems.
#ifndef _WIN32

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files.h"
#include "platform/os_error.h"

namespace nimbrel::platform {

namespace {

Error errno_error() { return make_error(last_os_error_message()); }

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    /// Closes now and reports a failure of the close (which can carry a delayed write error).
    bool close_checked() {
        int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

}  // namespace

bool path_exists(const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

Result<std::string> read_file(const std::filesystem::path& path) {
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return errno_error();
    std::string content;
    char buffer[16384];
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno_error();
        }
        if (n == 0) break;
        content.append(buffer, static_cast<std::size_t>(n));
    }
    return content;
}

Result<void> write_file(const std::filesystem::path& path, std::string_view content, FileAccess access,
                        LinkPolicy links) {
    const mode_t create_mode = access == FileAccess::OwnerOnly ? 0600 : 0644;
    const int follow = links == LinkPolicy::Refuse ? O_NOFOLLOW : 0;
    FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | follow | O_CLOEXEC, create_mode));
    if (fd.get() < 0) return errno_error();
    // O_TRUNC on an existing file keeps whatever mode it had; a private key must never stay
    // readable by others, so the mode is forced before the first byte goes in.
    if (access == FileAccess::OwnerOnly && ::fchmod(fd.get(), 0600) != 0) return errno_error();
    const char* data = content.data();
    std::size_t left = content.size();
    while (left > 0) {
        ssize_t n = ::write(fd.get(), data, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno_error();
        }
        data += n;
        left -= static_cast<std::size_t>(n);
    }
    if (!fd.close_checked()) return errno_error();
    return {};
}

Result<void> remove_file_if_exists(const std::filesystem::path& path) {
    // unlink, not std::filesystem::remove: the latter would also take away an empty
    // directory that happens to carry the file's name.
    if (::unlink(path.c_str()) == 0) return {};
    if (errno == ENOENT || errno == ENOTDIR) return {};
    return errno_error();
}

}  // namespace nimbrel::platform

#endif  // !_WIN32
