// Lookups answered on the caller's own thread: answers from the hosts file and from a name
// server (on Windows, from a stand-in for the system's lookup call), one slow lookup that does
// not hold up the others behind it, and a lookup its waiter gives up.

#include "platform/name_resolver.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/use_tuple.h"

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using udp = asio::ip::udp;
using namespace nimbrel;
using namespace std::chrono_literals;

using Addresses = Result<std::vector<tcp::endpoint>>;

#ifdef _WIN32
// Windows lets a program bring no name servers of its own: a stand-in for the system's lookup
// call answers names starting with "fast" with 127.0.0.2 at once, and holds names starting
// with "slow" until their timeout (or until the stand-in goes), then fails them.
class NameServer {
public:
    NameServer() : state_(std::make_shared<State>()) {}
    ~NameServer() {
        std::lock_guard lock(state_->mutex);
        state_->gone = true;
        state_->wake.notify_all();
    }
    int queries() const { return state_->queries.load(); }
    void serve_lookups_of(asio::io_context& io, std::chrono::milliseconds timeout,
                          std::optional<int> /*tries*/ = std::nullopt) const {
        platform::NameResolverSettings settings;
        settings.stand_in = [state = state_, timeout](const std::string& host,
                                                      std::uint16_t port) -> Addresses {
            ++state->queries;
            if (host.rfind("slow", 0) == 0) {
                std::unique_lock lock(state->mutex);
                state->wake.wait_for(lock, timeout, [&] { return state->gone; });
                return make_error("timed out");
            }
            return std::vector<tcp::endpoint>{tcp::endpoint(asio::ip::make_address("127.0.0.2"), port)};
        };
        platform::configure_name_resolver(io, settings);
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable wake;
        bool gone = false;
        std::atomic<int> queries{0};
    };
    std::shared_ptr<State> state_;
};
#else
// A name server on loopback that answers A queries for names starting with "fast" with
// 127.0.0.2, AAAA queries with no address, and never answers names starting with "slow".
class NameServer {
public:
    NameServer() : socket_(io_, udp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
        thread_ = std::thread([this] { serve(); });
    }
    ~NameServer() {
        // A blocked receive is not woken by closing the socket: tell the server to stop.
        udp::socket stopper(io_, udp::v4());
        boost::system::error_code ignored;
        stopper.send_to(asio::buffer(std::string("stop")), socket_.local_endpoint(), 0, ignored);
        thread_.join();
    }
    std::string address() const { return "127.0.0.1:" + std::to_string(socket_.local_endpoint().port()); }
    int queries() const { return queries_.load(); }
    // Points the lookups of `io` at this server alone.
    void serve_lookups_of(asio::io_context& io, std::chrono::milliseconds timeout,
                          std::optional<int> tries = std::nullopt) const {
        platform::NameResolverSettings settings;
        settings.name_servers = address();
        settings.name_servers_only = true;
        settings.timeout = timeout;
        settings.tries = tries;
        platform::configure_name_resolver(io, settings);
    }

private:
    void serve() {
        std::array<unsigned char, 512> query{};
        for (;;) {
            udp::endpoint peer;
            boost::system::error_code error;
            std::size_t size = socket_.receive_from(asio::buffer(query), peer, 0, error);
            if (error || (size == 4 && std::string(query.begin(), query.begin() + 4) == "stop")) return;
            ++queries_;
            if (size < 12) continue;
            // Question: labels from byte 12 to the zero label, then type and class.
            std::size_t at = 12;
            std::string first_label;
            if (at < size) first_label.assign(reinterpret_cast<const char*>(&query[at + 1]), query[at]);
            while (at < size && query[at] != 0) at += query[at] + 1;
            if (at + 5 > size) continue;
            const std::size_t question_end = at + 5;
            const unsigned type = query[at + 1] << 8 | query[at + 2];
            if (first_label.rfind("slow", 0) == 0) continue;
            std::vector<unsigned char> answer(query.begin(), query.begin() + static_cast<long>(question_end));
            answer[2] = 0x81;  // a response, recursion desired
            answer[3] = 0x80;  // recursion available, no error
            answer[6] = 0;
            answer[7] = type == 1 ? 1 : 0;
            answer[8] = answer[9] = answer[10] = answer[11] = 0;
            if (type == 1) {
                const unsigned char record[] = {0xC0, 0x0C, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4, 127, 0, 0, 2};
                answer.insert(answer.end(), std::begin(record), std::end(record));
            }
            socket_.send_to(asio::buffer(answer), peer, 0, error);
        }
    }

    asio::io_context io_;
    udp::socket socket_;
    std::thread thread_;
    std::atomic<int> queries_{0};
};
#endif

struct Outcome {
    std::optional<Addresses> addresses;
    std::chrono::steady_clock::time_point at;
    std::thread::id thread;
};

asio::awaitable<void> look_up(std::string name, std::uint16_t port, Outcome* outcome) {
    auto found = co_await platform::resolve_name(std::move(name), port);
    outcome->at = std::chrono::steady_clock::now();
    outcome->thread = std::this_thread::get_id();
    outcome->addresses = std::move(found);
}

// Runs the context on this thread until it has no more work, within a bound.
void run_bounded(asio::io_context& io) {
    std::atomic<bool> finished{false};
    std::thread watchdog([&] {
        for (int i = 0; i < 200 && !finished.load(); ++i) std::this_thread::sleep_for(50ms);
        if (!finished.load()) io.stop();
    });
    io.run();
    finished = true;
    watchdog.join();
}

TEST(NameResolver, AnswersFromTheHostsFile) {
    asio::io_context io(1);
    Outcome outcome;
    asio::co_spawn(io, look_up("localhost", 8080, &outcome), asio::detached);
    run_bounded(io);
    ASSERT_TRUE(outcome.addresses.has_value());
    ASSERT_TRUE(*outcome.addresses) << outcome.addresses->error();
    ASSERT_FALSE(outcome.addresses->value().empty());
    for (const auto& endpoint : outcome.addresses->value()) {
        EXPECT_TRUE(endpoint.address().is_loopback()) << endpoint.address().to_string();
        EXPECT_EQ(endpoint.port(), 8080);
    }
    EXPECT_EQ(outcome.thread, std::this_thread::get_id());
}

TEST(NameResolver, ASlowLookupDoesNotHoldUpTheOthers) {
    NameServer server;
    asio::io_context io(1);
    server.serve_lookups_of(io, 700ms, 1);

    Outcome slow, fast, second_fast;
    asio::co_spawn(io, look_up("slow.nimbrel.test", 443, &slow), asio::detached);
    asio::co_spawn(io, look_up("fast.nimbrel.test", 443, &fast), asio::detached);
    asio::co_spawn(io, look_up("fast-too.nimbrel.test", 80, &second_fast), asio::detached);
    run_bounded(io);

    ASSERT_TRUE(fast.addresses && second_fast.addresses && slow.addresses);
    ASSERT_TRUE(*fast.addresses) << fast.addresses->error();
    ASSERT_EQ(fast.addresses->value().size(), 1u);
    EXPECT_EQ(fast.addresses->value()[0], tcp::endpoint(asio::ip::make_address("127.0.0.2"), 443));
    ASSERT_TRUE(*second_fast.addresses) << second_fast.addresses->error();
    EXPECT_EQ(second_fast.addresses->value()[0].port(), 80);
    EXPECT_LT(fast.at, slow.at);
    EXPECT_LT(second_fast.at, slow.at);
    // The unanswered one ends at its timeout with the resolver's own text.
    EXPECT_FALSE(*slow.addresses);
    EXPECT_FALSE(slow.addresses->error().empty());
#ifdef _WIN32
    EXPECT_EQ(server.queries(), 3);
#else
    // Each name is asked for both families.
    EXPECT_GE(server.queries(), 4);
#endif
}

TEST(NameResolver, ManyLookupsInFlightOnOneThread) {
    NameServer server;
    asio::io_context io(1);
    server.serve_lookups_of(io, 2s);
    std::vector<Outcome> outcomes(64);
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        asio::co_spawn(io,
                       look_up("fast" + std::to_string(i) + ".nimbrel.test",
                               static_cast<std::uint16_t>(i + 1), &outcomes[i]),
                       asio::detached);
    }
    run_bounded(io);
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        ASSERT_TRUE(outcomes[i].addresses) << i;
        ASSERT_TRUE(*outcomes[i].addresses) << outcomes[i].addresses->error();
        EXPECT_EQ(outcomes[i].addresses->value().at(0).port(), i + 1);
    }
}

// The waiter of a lookup gives up, the way an exchange whose client left stops waiting:
// through the slot bound to the lookup, or by losing a race against another operation.
TEST(NameResolver, AWaiterThatGivesUpIsAnsweredAtOnce) {
    enum class GiveUp { Slot, Race };
    for (GiveUp how : {GiveUp::Slot, GiveUp::Race}) {
        SCOPED_TRACE(how == GiveUp::Slot ? "slot" : "race");
        NameServer server;
        asio::io_context io(1);
        // Far longer than run_bounded waits: only giving up can end the lookup in time.
        server.serve_lookups_of(io, 60s, 1);

        Outcome given_up;
        bool race_lost = false;
        asio::cancellation_signal signal;
        if (how == GiveUp::Slot) {
            asio::co_spawn(io, look_up("slow.nimbrel.test", 443, &given_up),
                           asio::bind_cancellation_slot(signal.slot(), asio::detached));
        } else {
            auto race = [](Outcome* outcome, bool* lost, asio::io_context* context) -> asio::awaitable<void> {
                using namespace asio::experimental::awaitable_operators;
                asio::steady_timer soon(*context, 50ms);
                auto first = co_await (look_up("slow.nimbrel.test", 443, outcome) ||
                                       soon.async_wait(platform::use_tuple));
                *lost = first.index() == 1;
            };
            asio::co_spawn(io, race(&given_up, &race_lost, &io), asio::detached);
        }
        // A second lookup on the same thread is still answered after the first was given up.
        Outcome after;
        asio::steady_timer later(io, 100ms);
        later.async_wait([&](boost::system::error_code) {
            if (how == GiveUp::Slot) signal.emit(asio::cancellation_type::terminal);
            asio::co_spawn(io, look_up("fast.nimbrel.test", 80, &after), [&](std::exception_ptr) {
                // The abandoned query would keep the context busy until its timeout.
                io.stop();
            });
        });
        run_bounded(io);

        ASSERT_TRUE(after.addresses.has_value()) << "the context did not get to the second lookup";
        ASSERT_TRUE(*after.addresses) << after.addresses->error();
        // Raced, the group waits for the losing lookup: it ends only because it was given up.
        if (how == GiveUp::Race) {
            EXPECT_TRUE(race_lost);
        }
        ASSERT_TRUE(given_up.addresses.has_value()) << "the given-up lookup was not answered";
        ASSERT_FALSE(*given_up.addresses);
        EXPECT_EQ(given_up.addresses->error(),
                  boost::system::error_code(asio::error::operation_aborted).message());
    }
}

}  // namespace
