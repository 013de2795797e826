#pragma once
// A loopback origin server for tests: blocking, one thread per open connection, with
// scripted behaviour (answer, close early, reset) so that the proxy meets real peers. The
// TLS upstream runs on it too, with TLS inside the connection handler.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/http_client.h"

namespace nimbrel::testing {

class UpstreamServer {
public:
    /// Serves one accepted connection on its own thread.
    using ConnectionHandler = std::function<void(TestSocket&, UpstreamServer&)>;
    /// Builds the raw response bytes for one request.
    using Responder = std::function<std::string(const HttpMessage&)>;

    struct Options {
        /// Where to listen: an IP literal.
        std::string address = "127.0.0.1";
        /// With address 127.0.0.1, also listen on ::1 with the same port, so that "localhost"
        /// answers whichever address the resolver gives first (best effort: skipped when the
        /// port is taken).
        bool both_loopbacks = false;
        /// Threads started at once; more start whenever every thread holds a connection, so
        /// that a connection left open never holds up the next.
        std::size_t threads = 1;
    };

    /// Listens on `address` (an IP literal) with a free port.
    explicit UpstreamServer(ConnectionHandler handler, const std::string& address = "127.0.0.1");
    UpstreamServer(ConnectionHandler handler, Options options);
    ~UpstreamServer();
    UpstreamServer(const UpstreamServer&) = delete;
    UpstreamServer& operator=(const UpstreamServer&) = delete;

    std::uint16_t port() const { return port_; }
    /// Requests recorded (by `answering` handlers), in arrival order.
    std::vector<HttpMessage> requests() const;
    void record(HttpMessage request);
    /// Connections accepted so far.
    std::size_t connections() const { return connections_.load(); }
    /// Connections that ended (closed by either side) so far.
    std::size_t ended() const { return ended_.load(); }

    /// Reads requests on `stream` and answers each with `respond` until the client closes or
    /// asks to close; records each request when `record_each` is set.
    void serve_requests(ByteStream& stream, const Responder& respond, bool record_each = true);

    /// Reads requests on the connection and answers each with `respond`, until the client closes.
    static ConnectionHandler answering(Responder respond);
    /// Answers every request with status 200, the given content type and body.
    static ConnectionHandler fixed(std::string content_type, std::string body);

private:
    void start_thread(std::size_t listener);
    void accept_loop(std::size_t listener);

    ConnectionHandler handler_;
    std::vector<SocketHandle> listen_fds_;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<std::size_t> connections_{0};
    std::atomic<std::size_t> ended_{0};
    mutable std::mutex mutex_;
    std::vector<std::size_t> waiting_;  // threads waiting in accept, by listener
    std::vector<HttpMessage> requests_;
    std::vector<SocketHandle> open_fds_;  // connections being served, cut at destruction
    std::vector<std::thread> threads_;
};

}  // namespace nimbrel::testing
