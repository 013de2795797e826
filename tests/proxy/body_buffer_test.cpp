// The one buffer of a message body: how far it trusts a declared length, that bytes read
// into its room stay where they were read, that a buffer kept from an earlier body shows
// none of its old bytes, which kept buffer a body takes, and that the kept buffers go once
// large exchanges stop.

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "proxy/body_buffers.h"
#include "proxy/http_body.h"
#include "proxy/memory_release.h"
#include "proxy/message_parser.h"

namespace nimbrel::proxy {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using detail::body_growth_factor;
using detail::first_body_reservation;
using detail::next_body_capacity;

constexpr std::size_t MiB = 1024 * 1024;

std::string patterned(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    return bytes;
}

// A request parser that has read `head` (a complete head and perhaps the start of a body).
void read_head(RequestParser& parser, const std::string& head) {
    boost::beast::error_code error;
    const std::size_t used = parser.put(asio::buffer(head), error);
    ASSERT_FALSE(error) << error.message();
    ASSERT_TRUE(parser.is_header_done());
    parser.eager(true);
    if (used < head.size()) {
        parser.put(asio::buffer(head.data() + used, head.size() - used), error);
        ASSERT_FALSE(error) << error.message();
    }
}

// Feeds `body` the way the engine reads it: straight into the body's room, `piece` at most a time.
void read_into_room(RequestParser& parser, std::string_view body, std::size_t piece) {
    while (!body.empty() && !parser.is_done()) {
        boost::beast::error_code error;
        asio::mutable_buffer room = parser.body_room(piece, error);
        ASSERT_FALSE(error) << error.message();
        ASSERT_GT(room.size(), 0u);
        const std::size_t take = std::min(room.size(), body.size());
        std::memcpy(room.data(), body.data(), take);
        EXPECT_EQ(parser.put(asio::const_buffer(room.data(), take), error), take);
        ASSERT_FALSE(error) << error.message();
        body.remove_prefix(take);
    }
}

TEST(BodyCapacity, GrowsTowardTheDeclaredLengthInStepsThatArrivedBytesVouchFor) {
    constexpr std::uint64_t TiB = std::uint64_t{1} << 40;
    struct Case {
        const char* name;
        std::optional<std::uint64_t> declared;
        std::size_t kept, capacity, needed, expected;
    };
    const std::vector<Case> cases = {
        {"room enough already", 10 * MiB, 100, 4096, 200, 4096},
        {"small declared length: exactly that", 100, 0, 15, 100, 100},
        {"terabytes declared, nothing arrived: the first reservation", TiB, 0, 15, 16,
         first_body_reservation},
        {"terabytes declared, 1 MiB arrived", TiB, MiB, MiB, MiB + 1, body_growth_factor * MiB},
        {"10 MiB declared, 1 MiB arrived: all of it", 10 * MiB, MiB, MiB, MiB + 1, 10 * MiB},
        {"at least twice the old capacity", TiB, MiB, 32 * MiB, 32 * MiB + 1, 64 * MiB},
        {"never less than needed", 10, 0, 15, 40, 40},
        {"unknown length doubles", std::nullopt, 1000, 1000, 1001, 2000},
        {"unknown length, large step needed", std::nullopt, 0, 15, 5000, 5000},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(next_body_capacity(c.declared, c.kept, c.capacity, c.needed), c.expected) << c.name;
    }
}

TEST(BodyBuffer, AnAbsurdDeclaredLengthGetsOnlyWhatArrivedBytesVouchFor) {
    drop_kept_body_buffers();
    RequestParser parser;
    read_head(parser,
              "POST /up HTTP/1.1\r\nHost: x\r\nContent-Length: 1099511627776\r\n\r\n" + patterned(100));
    EXPECT_LE(parser.body().capacity(), first_body_reservation);

    read_into_room(parser, patterned(first_body_reservation), 256 * 1024);
    const std::size_t kept = first_body_reservation + 100;
    boost::beast::error_code error;
    constexpr std::size_t most = 512 * 1024;
    asio::mutable_buffer room = parser.body_room(most, error);
    ASSERT_FALSE(error);
    EXPECT_GT(room.size(), 0u);
    EXPECT_LE(room.size(), most);
    EXPECT_LE(parser.body().capacity(), body_growth_factor * kept);
}

TEST(BodyBuffer, BytesReadIntoTheRoomStayWhereTheyWereRead) {
    drop_kept_body_buffers();
    const std::string body = patterned(3 * MiB + 17);
    const std::string head =
        "POST /up HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    for (std::size_t piece : {std::size_t{1000}, std::size_t{64 * 1024}, std::size_t{512 * 1024}}) {
        SCOPED_TRACE(piece);
        RequestParser parser;
        // The first thousand bytes came along with the head, through the read buffer.
        read_head(parser, head + body.substr(0, 1000));
        read_into_room(parser, std::string_view(body).substr(1000), piece);
        ASSERT_TRUE(parser.is_done());
        EXPECT_TRUE(parser.body() == body);
        // Copied: what came with the head, and the first reservation once, when the buffer
        // grew to the whole body.
        EXPECT_EQ(parser.body_bytes_copied(), 1000 + first_body_reservation);
        drop_kept_body_buffers();
    }
}

TEST(BodyBuffer, AKeptBufferIsReusedAndShowsNoneOfItsOldBytes) {
    drop_kept_body_buffers();
    const std::string body = patterned(300'000);
    struct Case {
        const char* name;
        std::size_t with_head;  // body bytes that come along with the head
        bool chunked;
    };
    for (const Case& c : {Case{"all into the room", 0, false}, Case{"start with the head", 5000, false},
                          Case{"chunked", 0, true}}) {
        SCOPED_TRACE(c.name);
        std::string old(MiB, 'S');
        const char* old_bytes = old.data();
        keep_body_buffer(old);

        RequestParser parser;
        if (c.chunked) {
            std::string chunks;
            for (std::size_t at = 0; at < body.size(); at += 70'000) {
                const std::string piece = body.substr(at, 70'000);
                char size[32];
                std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
                chunks += size + piece + "\r\n";
            }
            read_head(parser, "POST /up HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" + chunks +
                                  "0\r\n\r\n");
        } else {
            read_head(parser, "POST /up HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                                  std::to_string(body.size()) + "\r\n\r\n" + body.substr(0, c.with_head));
            read_into_room(parser, std::string_view(body).substr(c.with_head), 64 * 1024);
        }
        ASSERT_TRUE(parser.is_done());
        EXPECT_EQ(parser.body().size(), body.size());
        EXPECT_TRUE(parser.body() == body);
        EXPECT_EQ(parser.body().find('S'), std::string::npos);
        // A body of known length starts in the kept buffer; a chunked one grows into it.
        if (!c.chunked) {
            EXPECT_EQ(parser.body().data(), old_bytes);
        }
        drop_kept_body_buffers();
    }
}

TEST(KeptBodyBuffers, ABodyTakesTheSmallestThatHoldsItAndTheKeepIsBounded) {
    drop_kept_body_buffers();
    auto keep_of = [](std::size_t size) {
        std::string buffer(size, 'k');
        keep_body_buffer(buffer);
        EXPECT_TRUE(buffer.empty());
    };
    keep_of(200 * 1024);
    keep_of(2 * MiB);
    keep_of(10 * MiB);
    keep_of(1000);  // too small to be worth keeping
    struct Take {
        std::size_t least, ideal, expected;  // expected capacity, 0 for none
    };
    for (const Take& t : {Take{MiB, 3 * MiB, 10 * MiB}, Take{100 * 1024, 150 * 1024, 200 * 1024},
                          Take{MiB, 20 * MiB, 2 * MiB}, Take{MiB, 20 * MiB, 0}, Take{1, 1, 0}}) {
        std::string taken = take_body_buffer(t.least, t.ideal);
        if (t.expected == 0) {
            EXPECT_LT(taken.capacity(), kept_body_buffer_min) << t.least << " " << t.ideal;
        } else {
            EXPECT_EQ(taken.capacity(), t.expected) << t.least << " " << t.ideal;
            // The old contents are still there: whoever takes it writes over them.
            EXPECT_EQ(taken.size(), t.expected);
        }
    }

    // At most four buffers, and at most 64 MiB in all.
    for (int i = 0; i < 6; ++i) keep_of(MiB);
    int kept = 0;
    while (take_body_buffer(1, 1).capacity() >= MiB) ++kept;
    EXPECT_EQ(kept, static_cast<int>(kept_body_buffers_max));
    keep_of(40 * MiB);
    keep_of(30 * MiB);
    EXPECT_EQ(take_body_buffer(1, 1).capacity(), 40 * MiB);
    EXPECT_LT(take_body_buffer(1, 1).capacity(), kept_body_buffer_min);
}

TEST(MemoryRelease, KeptBuffersGoOnceLargeExchangesStop) {
    using namespace std::chrono_literals;
    drop_kept_body_buffers();
    asio::io_context io;
    auto work = asio::make_work_guard(io);
    std::string buffer(MiB, 'k');
    keep_body_buffer(buffer);
    auto still_kept = [] {
        std::string taken = take_body_buffer(1, 1);
        const bool kept = taken.capacity() >= kept_body_buffer_min;
        keep_body_buffer(taken);
        return kept;
    };

    // A small exchange is no reason to give anything back.
    note_bodies_released(large_body_bytes - 1, io.get_executor());
    EXPECT_EQ(io.poll(), 0u);

    // (Another test's release may be under way on another executor: it waits for this one too.)
    note_bodies_released(MiB, io.get_executor());
    const auto noted = std::chrono::steady_clock::now();
    io.run_until(noted + memory_release_delay / 2);
    EXPECT_TRUE(still_kept()) << "released before the delay";

    while (still_kept() && std::chrono::steady_clock::now() < noted + 10s) io.run_for(20ms);
    EXPECT_FALSE(still_kept());
    EXPECT_GE(std::chrono::steady_clock::now() - noted, memory_release_delay);
}

}  // namespace
}  // namespace nimbrel::proxy
