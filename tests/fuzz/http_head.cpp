// Request and response heads of up to 512 KiB through the parser set-up the proxy reads
// every message with, delivered in pieces as a socket would cut them. The parser must end
// with a message or an error code, never throw; a parsed head stays within the read limit
// and turns into header lists whose names and values are what the records and the wire use.

#include <algorithm>
#include <boost/asio/buffer.hpp>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_input.h"
#include "proxy/framing.h"
#include "proxy/message_parser.h"
#include "proxy/records.h"

namespace http = boost::beast::http;
using namespace nimbrel;

namespace {

template <bool isRequest>
void parse(fuzz::Input& input, bool answer_to_head, std::size_t piece) {
    std::string_view wire = input.rest();
    proxy::MessageParser<isRequest> parser;
    if constexpr (!isRequest) parser.skip(answer_to_head);
    std::string pending;
    std::size_t offered = 0;
    boost::beast::error_code error;
    // The way a read loop feeds the parser: whatever has arrived, until the head is done.
    while (!parser.is_header_done()) {
        if (offered == wire.size()) {
            if (pending.empty()) return;  // the peer stopped mid-head
            break;
        }
        const std::size_t take = std::min(piece, wire.size() - offered);
        pending.append(wire.substr(offered, take));
        offered += take;
        std::size_t used = parser.put(boost::asio::buffer(pending), error);
        pending.erase(0, used);
        if (error == http::error::need_more) {
            error = {};
            continue;
        }
        if (error) return;
    }
    if (!parser.is_header_done()) return;

    const auto& head = parser.head();
    std::size_t stored = 0;
    for (const auto& field : head.fields) stored += field.name.size() + field.value.size() + 4;
    fuzz::check(stored <= proxy::max_head_bytes, "a head larger than the read limit was accepted");
    if constexpr (isRequest) {
        fuzz::check(!proxy::check_request_framing(head.fields, head.version),
                    "a request with doubtful framing was accepted");
    }

    for (const auto& entry : proxy::header_pairs_from_map(head.fields)) {
        for (unsigned char c : entry.value) {
            fuzz::check(c == '\t' || (c >= 0x20 && c < 0x7F), "a record header value holds a control byte",
                        entry.value);
        }
        for (char c : entry.name)
            fuzz::check(!(c >= 'A' && c <= 'Z'), "a record header name is not lower case", entry.name);
    }
    std::size_t wire_fields = proxy::wire_header_pairs(head.fields).size();
    fuzz::check(wire_fields == head.fields.size(), "the wire header list lost a field");

    // The body as the engine reads it: what the read buffer holds through the parser, then,
    // while the rest has a known length, straight into the body's own room, piece by piece;
    // else through the parser again.
    parser.eager(true);
    const auto declared = parser.content_length();
    const std::string rest = pending + std::string(wire.substr(offered));
    std::string_view left = rest;
    if (!pending.empty() && !parser.is_done()) {
        left.remove_prefix(parser.put(boost::asio::buffer(left.data(), pending.size()), error));
        if (error == http::error::need_more) error = {};
    }
    while (!error && !parser.is_done() && !left.empty()) {
        boost::asio::mutable_buffer room = parser.body_room(piece, error);
        if (error) break;
        if (room.size() > 0) {
            const std::size_t take = std::min(room.size(), left.size());
            std::memcpy(room.data(), left.data(), take);
            const std::size_t used = parser.put(boost::asio::const_buffer(room.data(), take), error);
            fuzz::check(error || used == take, "bytes read into the body's room were not all kept");
            left.remove_prefix(take);
            continue;
        }
        const std::size_t used = parser.put(boost::asio::buffer(left.data(), left.size()), error);
        left.remove_prefix(used);
        if (error == http::error::need_more || used == 0) break;
    }
    if (!error && !parser.is_done() && parser.need_eof()) parser.put_eof(error);
    if (!error && parser.is_done() && declared && !parser.chunked() && !parser.body().empty()) {
        fuzz::check(parser.body() == std::string_view(rest).substr(0, static_cast<std::size_t>(*declared)),
                    "a body of known length changed on its way in");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input input(data, size);
    const std::uint8_t mode = input.byte();
    static constexpr std::size_t pieces[] = {1, 7, 512, 4096, 65536, 1 << 20};
    const std::size_t piece = pieces[(mode >> 2) % 6];
    if (mode & 1) {
        parse<false>(input, (mode & 2) != 0, piece);
    } else {
        parse<true>(input, false, piece);
    }
    return 0;
}
