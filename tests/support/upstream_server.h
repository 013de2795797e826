#pragma once
// A loopback HTTP/1.1 origin server for tests: blocking, one thread per connection, with
// scripted behaviour (answer, close early, reset) so that the proxy meets real peers.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/http_client.h"

namespace nimbrel::testing {

/// Raw bytes of a response with the given status line text, headers (as written) and body.
std::string make_response(std::string_view status_line,
                          const std::vector<std::pair<std::string, std::string>>& headers,
                          std::string_view body);

class UpstreamServer {
public:
    /// Serves one accepted connection on its own thread.
    using ConnectionHandler = std::function<void(TestSocket&, UpstreamServer&)>;
    /// Builds the raw response bytes for one request.
    using Responder = std::function<std::string(const WireMessage&)>;

    /// Listens on `address` (an IP literal) with a free port.
    explicit UpstreamServer(ConnectionHandler handler, const std::string& address = "127.0.0.1");
    ~UpstreamServer();
    UpstreamServer(const UpstreamServer&) = delete;
    UpstreamServer& operator=(const UpstreamServer&) = delete;

    std::uint16_t port() const { return port_; }
    /// Requests recorded (by `answering` handlers), in arrival order.
    std::vector<WireMessage> requests() const;
    void record(WireMessage request);
    /// Connections accepted so far.
    std::size_t connections() const { return connections_.load(); }

    /// Reads requests on the connection and answers each with `respond`, until the client closes.
    static ConnectionHandler answering(Responder respond);
    /// Answers every request with status 200, the given content type and body.
    static ConnectionHandler fixed(std::string content_type, std::string body);

private:
    void accept_loop();

    int listen_fd_ = -1;
    std::uint16_t port_ = 0;
    ConnectionHandler handler_;
    std::atomic<bool> stopping_{false};
    std::atomic<std::size_t> connections_{0};
    mutable std::mutex mutex_;
    std::vector<WireMessage> requests_;
    std::vector<int> open_fds_;
    std::vector<std::thread> threads_;
    std::thread acceptor_;
};

}  // namespace nimbrel::testing
