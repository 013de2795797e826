// Request and response heads of up to 512 KiB through the parser set-up the proxy reads
// every message with, delivered in pieces as a socket would cut them. The parser must end
// with a message or an error code, never throw; a parsed head stays within the read limit
// and turns into header lists whose names and values are what the records and the wire use.

#include <boost/asio/buffer.hpp>
#include <cstdint>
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

    const auto& head = parser.get().base();
    std::size_t stored = 0;
    for (const auto& field : head) stored += field.name_string().size() + field.value().size() + 4;
    fuzz::check(stored <= proxy::max_head_bytes, "a head larger than the read limit was accepted");
    if constexpr (isRequest) {
        fuzz::check(!proxy::check_request_framing(head, head.version()),
                    "a request with doubtful framing was accepted");
    }

    for (const auto& entry : proxy::header_pairs_from_map(head)) {
        for (unsigned char c : entry.value) {
            fuzz::check(c == '\t' || (c >= 0x20 && c < 0x7F), "a record header value holds a control byte",
                        entry.value);
        }
        for (char c : entry.name)
            fuzz::check(!(c >= 'A' && c <= 'Z'), "a record header name is not lower case", entry.name);
    }
    std::size_t wire_fields = proxy::wire_header_pairs(head).size();
    fuzz::check(wire_fields == static_cast<std::size_t>(std::distance(head.begin(), head.end())),
                "the wire header list lost a field");

    // The body, eagerly, as the forwarders read it whole.
    parser.eager(true);
    std::string rest(pending);
    rest.append(wire.substr(offered));
    if (!rest.empty() && !parser.is_done()) (void)parser.put(boost::asio::buffer(rest), error);
    if (!error && !parser.is_done() && parser.need_eof()) parser.put_eof(error);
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
