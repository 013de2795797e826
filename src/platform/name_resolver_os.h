#pragma once
// The system half of the c-ares resolver (name_resolver_posix.cpp); name_resolver.cpp drives
// c-ares on top. Windows asks its own resolver and needs neither. Internal to the platform
// layer.

#include <ares.h>

#include <boost/asio/any_io_executor.hpp>
#include <boost/system/error_code.hpp>
#include <functional>
#include <memory>
#include <string>

namespace nimbrel::platform::detail {

/// One socket that c-ares opened, watched for readiness on an execution context. The library
/// opens, reads, writes and closes the socket itself: the watch never closes it.
class ResolverSocket {
public:
    enum class Wait { Read, Write };
    using Handler = std::function<void(const boost::system::error_code&)>;

    explicit ResolverSocket(boost::asio::any_io_executor executor);
    /// Lets go of the socket without closing it.
    ~ResolverSocket();
    ResolverSocket(const ResolverSocket&) = delete;
    ResolverSocket& operator=(const ResolverSocket&) = delete;

    /// Starts watching `socket`. Error: the system's; the socket is then not watched.
    boost::system::error_code assign(ares_socket_t socket);
    /// Calls `handler` once, when the socket can be read (or written), or with the error that
    /// ended the wait.
    void async_wait(Wait wait, Handler handler);
    /// Stops watching without closing the socket. Pending waits end with operation_aborted.
    void release();

private:
    struct Watched;
    std::unique_ptr<Watched> watched_;
    boost::asio::any_io_executor executor_;
};

/// What identifies one version of the system's resolver configuration: it changes when the
/// name servers may have changed, and lookups then go through a channel set up anew.
std::string resolver_configuration_stamp();

/// True when the system's configuration names how often a query is sent (c-ares reads it
/// itself then); otherwise the resolver sends it twice per server, like the system's.
bool configuration_names_attempts();

}  // namespace nimbrel::platform::detail
