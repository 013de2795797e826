// The name resolver's sockets and configuration on POSIX systems: a socket is watched as a
// descriptor in the context's reactor; the configuration is /etc/resolv.conf.
#ifndef _WIN32

#include <sys/stat.h>

#include <boost/asio/posix/stream_descriptor.hpp>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/name_resolver_os.h"

namespace asio = boost::asio;

namespace nimbrel::platform::detail {

namespace {

constexpr const char* resolv_conf_path = "/etc/resolv.conf";

}  // namespace

struct ResolverSocket::Watched {
    explicit Watched(asio::any_io_executor executor) : descriptor(std::move(executor)) {}
    asio::posix::stream_descriptor descriptor;
};

ResolverSocket::ResolverSocket(asio::any_io_executor executor) : executor_(std::move(executor)) {}

ResolverSocket::~ResolverSocket() { release(); }

boost::system::error_code ResolverSocket::assign(ares_socket_t socket) {
    auto watched = std::make_unique<Watched>(executor_);
    boost::system::error_code error;
    watched->descriptor.assign(socket, error);
    if (!error) watched_ = std::move(watched);
    return error;
}

void ResolverSocket::async_wait(Wait wait, Handler handler) {
    if (!watched_) return;
    watched_->descriptor.async_wait(wait == Wait::Read ? asio::posix::descriptor_base::wait_read
                                                       : asio::posix::descriptor_base::wait_write,
                                    std::move(handler));
}

void ResolverSocket::release() {
    if (!watched_) return;
    (void)watched_->descriptor.release();
    watched_.reset();
}

std::string resolver_configuration_stamp() {
    struct stat info {};
    if (::stat(resolv_conf_path, &info) != 0) return {};
    return std::to_string(info.st_ino) + "/" + std::to_string(info.st_size) + "/" +
           std::to_string(info.st_mtim.tv_sec) + "." + std::to_string(info.st_mtim.tv_nsec);
}

bool configuration_names_attempts() {
    if (const char* env = std::getenv("RES_OPTIONS"); env && std::strstr(env, "attempts:")) return true;
    std::ifstream file(resolv_conf_path);
    std::string line;
    while (std::getline(file, line)) {
        std::istringstream words(line);
        std::string keyword;
        if (!(words >> keyword) || keyword != "options") continue;
        std::string option;
        while (words >> option) {
            if (option.rfind("attempts:", 0) == 0) return true;
        }
    }
    return false;
}

}  // namespace nimbrel::platform::detail

#endif  // !_WIN32
