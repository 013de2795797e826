#pragma once
// The completion token of an awaited Asio operation whose failure is an expected outcome (a
// peer that closes, a cancelled wait): the coroutine gets the error as a value, first in a
// tuple with the operation's results, instead of an exception.

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace nimbrel::platform {

inline constexpr auto use_tuple = boost::asio::as_tuple(boost::asio::use_awaitable);

}  // namespace nimbrel::platform
