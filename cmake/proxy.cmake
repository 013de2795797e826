# g++ 12 reports a mismatched operator new/delete inside Asio's own coroutine frames
# (awaitable_frame_base allocates and frees through its matching pair); silence that one
# false positive for the proxy engine's coroutine-heavy sources, its tests and benchmarks.
file(GLOB NIMBREL_PROXY_COROUTINE_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/src/proxy/*.cpp
  ${CMAKE_SOURCE_DIR}/tests/proxy/*.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/*.cpp
  ${CMAKE_SOURCE_DIR}/bench/*.cpp)
set_source_files_properties(${NIMBREL_PROXY_COROUTINE_SOURCES} PROPERTIES COMPILE_OPTIONS -Wno-mismatched-new-delete)

# Host-name lookups run on the connection's own thread through c-ares (Debian's
# libc-ares-dev), which honours the hosts file and the system's resolver configuration.
pkg_check_modules(CARES REQUIRED IMPORTED_TARGET libcares)
target_link_libraries(nimbrel_core PUBLIC PkgConfig::CARES)
