# The Windows build: the text helpers, the platform layer, the shared records, the system proxy
# switch and the certificate tool step, with their tests, cross-built with MinGW-w64
# (cmake/mingw-w64.cmake) and run under Wine, so that the registry, the temporary folder,
# owner-only files and child processes are exercised on Windows' own interfaces. Configure it with
#   cmake --preset windows -DNIMBREL_MINGW_ICU="$(scripts/mingw-deps)"
set(NIMBREL_MINGW_ICU "" CACHE PATH "ICU for Windows, the folder that scripts/mingw-deps prints")
if(NOT EXISTS "${NIMBREL_MINGW_ICU}/lib/libicuuc.a")
  message(FATAL_ERROR "NIMBREL_MINGW_ICU must name the folder that scripts/mingw-deps prints")
endif()

# Boost (headers only here) and nlohmann/json come from Debian's headers through a folder of
# links: pointing the cross compiler at /usr/include would bring in glibc's headers too.
set(NIMBREL_MINGW_HEADERS "${CMAKE_BINARY_DIR}/mingw-include")
file(MAKE_DIRECTORY "${NIMBREL_MINGW_HEADERS}")
foreach(name boost nlohmann)
  if(NOT EXISTS "${NIMBREL_MINGW_HEADERS}/${name}")
    file(CREATE_LINK "/usr/include/${name}" "${NIMBREL_MINGW_HEADERS}/${name}" SYMBOLIC)
  endif()
endforeach()

find_package(Threads REQUIRED)

add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 WIN32_LEAN_AND_MEAN NOMINMAX)
# Everything linked in, the C and C++ runtimes included: nothing to look for at start-up.
add_link_options(-static)

add_library(nimbrel_icu INTERFACE)
target_include_directories(nimbrel_icu SYSTEM INTERFACE "${NIMBREL_MINGW_ICU}/include")
target_link_libraries(nimbrel_icu INTERFACE "${NIMBREL_MINGW_ICU}/lib/libicuuc.a")

# Asio is used header-only here: its separately compiled form lives with the TLS parts in
# src/platform/asio_impl.cpp, which this build does not have.
file(GLOB NIMBREL_WINDOWS_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/src/text/*.cpp
  ${CMAKE_SOURCE_DIR}/src/platform/*.cpp
  ${CMAKE_SOURCE_DIR}/src/model/*.cpp
  ${CMAKE_SOURCE_DIR}/src/sysproxy/*.cpp)
list(FILTER NIMBREL_WINDOWS_SOURCES EXCLUDE REGEX "/asio_impl\\.cpp$")
list(APPEND NIMBREL_WINDOWS_SOURCES ${CMAKE_SOURCE_DIR}/src/capture/certutil.cpp)
add_library(nimbrel_windows STATIC ${NIMBREL_WINDOWS_SOURCES})
target_include_directories(nimbrel_windows PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_include_directories(nimbrel_windows SYSTEM PUBLIC "${NIMBREL_MINGW_HEADERS}")
target_compile_definitions(nimbrel_windows PUBLIC BOOST_ASIO_NO_DEPRECATED)
target_link_libraries(nimbrel_windows PUBLIC nimbrel_icu Threads::Threads ws2_32 mswsock bcrypt advapi32)
# g++ 12 warns falsely on Asio's coroutine frames (see traps).
target_compile_options(nimbrel_windows PUBLIC -Wno-mismatched-new-delete)

if(NOT NIMBREL_BUILD_TESTS)
  return()
endif()

enable_testing()
# Every test of this build is labelled windows, besides its subsystem.
set_property(DIRECTORY APPEND PROPERTY LABELS windows)
# GoogleTest from Debian's source package, built with the cross compiler.
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
include(GoogleTest)

# Every Windows program runs under Wine in this build tree's own prefix (cmake/wine-run),
# through a one-word launcher: test discovery does not pass an emulator's arguments on.
set(NIMBREL_WINE_RUN "${CMAKE_BINARY_DIR}/wine-run")
file(CONFIGURE OUTPUT "${NIMBREL_WINE_RUN}"
  CONTENT "#!/bin/sh\nexec \"${CMAKE_SOURCE_DIR}/cmake/wine-run\" \"${CMAKE_BINARY_DIR}/wine\" \"$@\"\n")
file(CHMOD "${NIMBREL_WINE_RUN}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
  WORLD_READ WORLD_EXECUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR "${NIMBREL_WINE_RUN}")

# One Wine server for the whole run, started before the first test and stopped after the last.
add_test(NAME wine_start COMMAND ${NIMBREL_WINE_RUN} --start)
add_test(NAME wine_stop COMMAND ${NIMBREL_WINE_RUN} --stop)
set_tests_properties(wine_start PROPERTIES FIXTURES_SETUP wine)
set_tests_properties(wine_stop PROPERTIES FIXTURES_CLEANUP wine)

# A stand-in for the system's certificate tool, put beside the test programs: the system
# folder (searched before PATH) holds Wine's own certutil, which does nothing.
add_executable(certutil ${CMAKE_SOURCE_DIR}/tests/platform/tools/fake_certutil.cpp)
set_target_properties(certutil PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
target_link_libraries(certutil PRIVATE nimbrel_windows)
# wmain: the arguments as the C runtime split the wide command line.
target_link_options(certutil PRIVATE -municode)

# Tests of one subsystem in one program. Tests that change the current user's registry share
# one key, so they run one at a time (resource lock) and each puts back what it changed.
function(nimbrel_windows_tests label)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;REGISTRY_TESTS")
  set(target test_windows_${label})
  add_executable(${target} ${arg_SOURCES})
  target_link_libraries(${target} PRIVATE nimbrel_windows GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  add_dependencies(${target} certutil)
  # One label here (test discovery flattens a list value); "windows" comes from the folder.
  set(common_properties LABELS ${label} FIXTURES_REQUIRED wine)
  if(arg_REGISTRY_TESTS)
    gtest_discover_tests(${target} TEST_PREFIX "windows." TEST_LIST ${target}_plain
      TEST_FILTER "-${arg_REGISTRY_TESTS}" DISCOVERY_TIMEOUT 120 PROPERTIES ${common_properties})
    gtest_discover_tests(${target} TEST_PREFIX "windows." TEST_LIST ${target}_registry
      TEST_FILTER "${arg_REGISTRY_TESTS}" DISCOVERY_TIMEOUT 120
      PROPERTIES ${common_properties} RESOURCE_LOCK current_user_registry)
  else()
    gtest_discover_tests(${target} TEST_PREFIX "windows." DISCOVERY_TIMEOUT 120 PROPERTIES ${common_properties})
  endif()
endfunction()

file(GLOB sysproxy_tests CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/sysproxy/*.cpp)
nimbrel_windows_tests(sysproxy SOURCES ${sysproxy_tests} REGISTRY_TESTS "SystemProxyOnStandIn.*:Table/RoundTrip.*")
file(GLOB text_tests CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/text/*_test.cpp)
nimbrel_windows_tests(text SOURCES ${text_tests})
file(GLOB model_tests CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/model/*_test.cpp)
nimbrel_windows_tests(model SOURCES ${model_tests})
file(GLOB platform_tests CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/platform/*_test.cpp)
nimbrel_windows_tests(platform SOURCES ${platform_tests} REGISTRY_TESTS "WindowsRegistry*")
