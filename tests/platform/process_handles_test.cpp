// The count of open handles follows what the process opens and closes: it is what tests of
// the engine read to check that work which has ended gave back what it took.

#include "platform/process_handles.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/scratch.h"

namespace nimbrel::platform {
namespace {

namespace asio = boost::asio;

TEST(ProcessHandles, WhatIsOpenedIsCountedUntilItIsClosed) {
    testing::ScratchDir scratch;
    asio::io_context io;
    // Opens one more of its kind, held until the returned object goes.
    struct Kind {
        const char* name;
        std::function<std::shared_ptr<void>(int)> open;
    };
    const Kind kinds[] = {
        {"file",
         [&](int i) {
             auto file = std::make_shared<std::ofstream>(scratch.path() / ("file" + std::to_string(i)));
             return file->is_open() ? std::shared_ptr<void>(file) : nullptr;
         }},
        {"socket",
         [&](int) {
             auto socket = std::make_shared<asio::ip::tcp::socket>(io);
             boost::system::error_code error;
             socket->open(asio::ip::tcp::v4(), error);
             return error ? nullptr : std::shared_ptr<void>(socket);
         }},
    };
    constexpr int held = 10;
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        // The first of a kind may start what the system keeps for all of them afterwards.
        ASSERT_NE(kind.open(-1), nullptr);
        const auto before = open_handle_count();
        ASSERT_TRUE(before.has_value());
        {
            std::vector<std::shared_ptr<void>> open;
            for (int i = 0; i < held; ++i) {
                open.push_back(kind.open(i));
                ASSERT_NE(open.back(), nullptr);
            }
            const auto holding = open_handle_count();
            ASSERT_TRUE(holding.has_value());
            EXPECT_GE(*holding, *before + held);
        }
        EXPECT_EQ(open_handle_count(), before);
    }
}

}  // namespace
}  // namespace nimbrel::platform
