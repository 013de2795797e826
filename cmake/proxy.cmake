# Host-name lookups run on the connection's own thread through c-ares (Debian's
# libc-ares-dev), which honours the hosts file and the system's resolver configuration.
pkg_check_modules(CARES REQUIRED IMPORTED_TARGET libcares)
target_link_libraries(nimbrel_core PUBLIC PkgConfig::CARES)
