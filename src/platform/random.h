#pragma once

#include <string>

namespace nimbrel::platform {

/// A random UUID, version 4, as 36 lower-case hexadecimal characters in 8-4-4-4-12 groups,
/// from the system's cryptographic random source. Throws std::runtime_error when the
/// source fails.
std::string uuid_v4();

}  // namespace nimbrel::platform
