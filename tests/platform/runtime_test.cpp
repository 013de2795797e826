// The runtime's promises to the proxy engine: a task stays on the worker it was spawned on
// (a connection's steps never hop between threads), new tasks are spread over the workers,
// the workers follow the CPUs the process may use, and a fault that escapes a handler is
// reported once without taking its worker down.
#include "platform/runtime.h"

#include <gtest/gtest.h>
#ifdef __linux__
#include <sched.h>
#endif

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/use_tuple.h"
#include "proxy/resolve.h"

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace nimbrel;
using namespace std::chrono_literals;

using nimbrel::platform::use_tuple;

// The threads one task ran on across the kinds of waits an exchange makes.
asio::awaitable<std::set<std::thread::id>> threads_of_one_exchange() {
    std::set<std::thread::id> seen{std::this_thread::get_id()};
    auto executor = co_await asio::this_coro::executor;

    asio::steady_timer timer(executor, 1ms);
    co_await timer.async_wait(use_tuple);
    seen.insert(std::this_thread::get_id());

    co_await asio::post(executor, asio::use_awaitable);
    seen.insert(std::this_thread::get_id());

    auto looked_up = co_await proxy::resolve_host("localhost", 80);
    seen.insert(std::this_thread::get_id());
    EXPECT_TRUE(looked_up) << looked_up.error();

    tcp::acceptor acceptor(executor, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    tcp::socket client(executor);
    auto [connect_error] = co_await client.async_connect(acceptor.local_endpoint(), use_tuple);
    EXPECT_FALSE(connect_error);
    seen.insert(std::this_thread::get_id());
    auto [accept_error, server] = co_await acceptor.async_accept(use_tuple);
    EXPECT_FALSE(accept_error);
    seen.insert(std::this_thread::get_id());
    co_return seen;
}

TEST(RuntimeWorkers, ATaskStaysOnTheWorkerItWasSpawnedOn) {
    platform::Runtime runtime(4, 1);
    std::vector<std::future<std::set<std::thread::id>>> tasks;
    for (int i = 0; i < 16; ++i) {
        tasks.push_back(asio::co_spawn(runtime.executor(), threads_of_one_exchange(), asio::use_future));
    }
    for (auto& task : tasks) {
        ASSERT_EQ(task.wait_for(20s), std::future_status::ready);
        EXPECT_EQ(task.get().size(), 1u) << "one task's steps ran on several threads";
    }
}

TEST(RuntimeWorkers, NewTasksAreSpreadOverTheWorkers) {
    platform::Runtime runtime(4, 1);
    std::set<std::thread::id> threads;
    for (std::size_t i = 0; i < runtime.worker_count(); ++i) {
        std::promise<std::thread::id> where;
        auto found = where.get_future();
        asio::post(runtime.executor(), [&where] { where.set_value(std::this_thread::get_id()); });
        ASSERT_EQ(found.wait_for(10s), std::future_status::ready);
        threads.insert(found.get());
    }
    EXPECT_EQ(threads.size(), runtime.worker_count());
    EXPECT_TRUE(runtime.running_in_this_thread() == false);
}

TEST(RuntimeWorkers, OneWorkerPerCpuTheProcessMayUse) {
#ifndef __linux__
    // Elsewhere the runtime counts the processors the system reports.
    platform::Runtime runtime;
    EXPECT_EQ(runtime.worker_count(),
              static_cast<std::size_t>(std::max(1u, std::thread::hardware_concurrency())));
#else
    cpu_set_t allowed;
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    const int usable = CPU_COUNT(&allowed);
    {
        platform::Runtime runtime;
        EXPECT_EQ(runtime.worker_count(), static_cast<std::size_t>(usable));
    }
    if (usable < 2) GTEST_SKIP() << "only one CPU here";
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &allowed)) {
            CPU_SET(cpu, &one);
            break;
        }
    }
    // Affinity belongs to the thread: pin a helper thread, build the runtime there.
    std::size_t workers = 0;
    std::thread pinned([&] {
        ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
        platform::Runtime runtime;
        workers = runtime.worker_count();
    });
    pinned.join();
    EXPECT_EQ(workers, 1u);
#endif
}

// With one worker: waits until what is queued now has run, and what that queued in turn,
// `rounds` deep. False when the worker did not get there in time.
bool waited_out_the_queue(platform::Runtime& runtime, int rounds) {
    // Shared with the posted rounds, which may outlive a wait that gave up.
    auto later = std::make_shared<std::promise<void>>();
    auto done = later->get_future();
    auto round = std::make_shared<std::function<void(int)>>();
    *round = [executor = runtime.executor(), later, weak = std::weak_ptr(round)](int left) {
        if (left == 0) return later->set_value();
        asio::post(executor, [round = weak.lock(), left] {
            if (round) (*round)(left - 1);
        });
    };
    (*round)(rounds);
    const bool ran = done.wait_for(10s) == std::future_status::ready;
    return ran;
}

TEST(RuntimeWorkers, AnEscapedFaultIsReportedOnceAndTheWorkerGoesOn) {
    platform::Runtime runtime(1, 1);
    testing::internal::CaptureStderr();
    asio::post(runtime.executor(), [] { throw std::runtime_error("handler gave up"); });
    const bool ran = waited_out_the_queue(runtime, 1);
    runtime.shutdown();
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(ran) << "the worker stopped after the fault";
    const std::string line = "handler gave up";
    const auto first = errors.find(line);
    ASSERT_NE(first, std::string::npos) << errors;
    EXPECT_EQ(errors.find(line, first + 1), std::string::npos) << errors;
}

asio::awaitable<void> give_up() {
    throw std::runtime_error("no more descriptors");
    co_return;
}

asio::awaitable<Status> refuse() { co_return make_error("port taken"); }

TEST(SpawnReporting, AFaultOrAFailedStatusIsOneLineNamingTheTask) {
    platform::Runtime runtime(1, 1);
    testing::internal::CaptureStderr();
    platform::spawn_reporting(runtime.executor(), give_up(), "accept loop");
    platform::spawn_reporting(runtime.executor(), refuse(), "listener");
    // A task that ends without leaving its worker has its completion, which reports, posted
    // behind what was queued meanwhile: two rounds.
    const bool ran = waited_out_the_queue(runtime, 2);
    runtime.shutdown();
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(ran);
    EXPECT_EQ(errors, "task accept loop failed: no more descriptors\ntask listener failed: port taken\n");
}

}  // namespace
