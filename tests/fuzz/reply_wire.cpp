// Replies as the proxy writes them, read back by the parser a client would use: whatever
// headers an upstream answer carried, the planned head and framing must give the client
// exactly the status and the body the proxy holds, and never a transfer coding for an
// HTTP/1.0 client or a length on the answer that opens a tunnel.

#include <boost/asio/buffer.hpp>
#include <cstdint>
#include <string>

#include "fuzz_input.h"
#include "proxy/message_parser.h"
#include "proxy/records.h"
#include "proxy/wire.h"

namespace http = boost::beast::http;
using namespace nimbrel;

namespace {

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input input(data, size);
    const std::uint8_t mode = input.byte();
    proxy::Reply reply;
    static constexpr unsigned statuses[] = {200, 204, 304, 100, 101, 404, 502, 599, 201, 206};
    reply.status = statuses[input.byte() % 10];
    reply.version = (mode & 1) ? 10 : 11;
    proxy::AnsweredRequest request;
    request.version = (mode & 2) ? 10 : 11;
    request.method = static_cast<proxy::AnsweredRequest::Method>((mode >> 2) % 3);

    // The headers of an upstream answer as the proxy reads them: what its parser accepts,
    // in the proxy's own wire list.
    std::string upstream = "HTTP/1.1 " + std::to_string(reply.status) + " X\r\n";
    for (std::string_view line = input.until('\n'); !line.empty(); line = input.until('\n')) {
        upstream.append(line).append("\r\n");
    }
    upstream += "\r\n";
    {
        proxy::ResponseParser upstream_parser;
        upstream_parser.skip(request.method == proxy::AnsweredRequest::Method::Head);
        boost::beast::error_code error;
        upstream_parser.put(boost::asio::buffer(upstream), error);
        if (error || !upstream_parser.is_header_done()) return 0;
        reply.headers = proxy::wire_header_pairs(upstream_parser.head().fields);
    }
    bool coding = false, length = false;
    for (const auto& header : reply.headers) {
        coding = coding || iequals(header.name, "transfer-encoding");
        length = length || iequals(header.name, "content-length");
    }
    if (coding && length) return 0;  // refused when the body is read from the upstream
    reply.body = std::string(input.rest());

    proxy::WirePlan plan = proxy::plan_reply(reply, request, "Thu, 01 Jan 1970 00:00:00 GMT");
    std::string wire = plan.head;
    if (plan.framing == proxy::BodyFraming::Raw) {
        wire += reply.body;
    } else if (plan.framing == proxy::BodyFraming::Chunked) {
        if (!reply.body.empty()) wire += proxy::chunk_size_line(reply.body.size()) + reply.body + "\r\n";
        wire += "0\r\n\r\n";
    }

    const bool opened_tunnel =
        request.method == proxy::AnsweredRequest::Method::Connect && reply.status / 100 == 2;
    if (request.version == 10)
        fuzz::check(plan.head.find("\r\ntransfer-encoding:") == std::string::npos, "coding for HTTP/1.0",
                    plan.head);
    if (opened_tunnel)
        fuzz::check(plan.head.find("\r\ncontent-length:") == std::string::npos, "length on a tunnel answer",
                    plan.head);

    proxy::ResponseParser parser;
    parser.eager(true);
    parser.skip(request.method == proxy::AnsweredRequest::Method::Head || opened_tunnel);
    boost::beast::error_code error;
    std::size_t used = parser.put(boost::asio::buffer(wire), error);
    if (!error && !parser.is_done() && parser.need_eof()) parser.put_eof(error);
    fuzz::check(!error, "the client cannot read the reply", error.message() + "\n" + plan.head);
    fuzz::check(parser.is_done(), "the reply is incomplete", plan.head);
    fuzz::check(parser.head().status == reply.status, "the status changed", plan.head);
    const bool has_body = parser.body().size() > 0 || used < wire.size() || !reply.body.empty();
    if (plan.framing != proxy::BodyFraming::None && has_body) {
        fuzz::check(parser.body() == reply.body, "the body changed", plan.head);
    }
    fuzz::check(used == wire.size() || plan.close_delimited, "bytes left behind the reply", plan.head);
    return 0;
}
