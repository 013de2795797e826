#pragma once
// The one way to declare a thread_local variable in this program.

#include <type_traits>

namespace nimbrel::platform {

/// The type of a thread_local variable: `thread_local platform::PerThread<T> name;`. MinGW-w64's
/// GCC 12 with POSIX threads crashes at thread exit when a thread_local variable has a
/// destructor, and the runtime's workers and the blocking pool's threads do end; so a
/// per-thread value must be trivially destructible, which this alias checks at compile time.
/// scripts/test refuses a thread_local declared without it.
template <typename T>
requires std::is_trivially_destructible_v<T>
using PerThread = T;

}  // namespace nimbrel::platform
