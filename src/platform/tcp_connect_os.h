#pragma once
// What the two systems' connect_tcp share. Internal to the platform layer.

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include "model/result.h"

namespace nimbrel::platform::detail {

/// The end of connect_tcp on every system: nothing for no `error`; otherwise `socket` closed
/// again and the error as socket_error_message words it.
Result<void> finish_connect(boost::asio::ip::tcp::socket& socket, const boost::system::error_code& error);

}  // namespace nimbrel::platform::detail
