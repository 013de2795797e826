#include "proxy/stream_errors.h"

#include <gtest/gtest.h>

#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/beast/http/error.hpp>

namespace asio = boost::asio;
using nimbrel::proxy::CloseAt;
using nimbrel::proxy::is_clean_close;

namespace {

struct CloseCase {
    const char* name;
    boost::system::error_code error;
    CloseAt at;
    bool clean;
};

// A TLS peer that leaves without close_notify has closed only where no message is cut short;
// a plain end of stream is a close everywhere, and nothing else ever is.
TEST(StreamErrors, CloseWithoutCloseNotifyIsCleanOnlyAtABoundary) {
    const CloseCase cases[] = {
        {"eof between messages", asio::error::eof, CloseAt::Boundary, true},
        {"eof inside a message", asio::error::eof, CloseAt::MidMessage, true},
        {"no close_notify between messages", asio::ssl::error::stream_truncated, CloseAt::Boundary, true},
        {"no close_notify inside a message", asio::ssl::error::stream_truncated, CloseAt::MidMessage, false},
        {"reset between messages", asio::error::connection_reset, CloseAt::Boundary, false},
        {"partial message", boost::beast::http::error::partial_message, CloseAt::Boundary, false},
        {"no error", {}, CloseAt::Boundary, false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_clean_close(c.error, c.at), c.clean) << c.name;
}

TEST(StreamErrors, AHandshakeCutShortByThePeerReadsAsEof) {
    EXPECT_EQ(nimbrel::proxy::tls_failure_text(asio::error::eof), "tls handshake eof");
    EXPECT_EQ(nimbrel::proxy::tls_failure_text(asio::ssl::error::stream_truncated), "tls handshake eof");
}

}  // namespace
