# Host-name lookups run on the connection's own thread through c-ares (Debian's
# libc-ares-dev), which honours the hosts file and the system's resolver configuration.
pkg_check_modules(CARES REQUIRED IMPORTED_TARGET libcares)
target_link_libraries(nimbrel_core PUBLIC PkgConfig::CARES)

# A real browser through the engine (label e2e): Debian's Chromium loads a page over plain
# HTTP and HTTPS with the engine as its proxy, in a network namespace of its own. Needs node,
# chromium, NSS's certutil (libnss3-tools), openssl, unshare and ip (scripts/setup).
if(NIMBREL_BUILD_TESTS)
  find_program(NIMBREL_BROWSER_TEST_NODE node)
  if(NIMBREL_BROWSER_TEST_NODE)
    add_test(NAME e2e_browser_through_proxy
      COMMAND ${NIMBREL_BROWSER_TEST_NODE} ${CMAKE_SOURCE_DIR}/tests/e2e/browser_through_proxy.mjs
      WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
    set_tests_properties(e2e_browser_through_proxy PROPERTIES
      LABELS e2e
      TIMEOUT 300
      PROCESSORS 2
      ENVIRONMENT "NIMBREL_ENGINE_DRIVER=$<TARGET_FILE:engine_driver>")
  else()
    message(STATUS "browser test skipped: node missing")
  endif()
endif()
