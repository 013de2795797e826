# The Windows build: the whole core (platform layer, proxy engine, certificate authority,
# system proxy switch, capture control and commands), the engine driver, the desktop program
# on Win32 and WebView2 (cmake/windows-shell.cmake) and the tests, cross-built with MinGW-w64
# (cmake/mingw-w64.cmake) and run under Wine. Configure it with
#   cmake --preset windows -DNIMBREL_MINGW_DEPS="$(scripts/mingw-deps)" \
#     -DNIMBREL_WEBVIEW2_SDK="$(scripts/webview2-sdk)"
set(NIMBREL_MINGW_DEPS "" CACHE PATH
  "ICU, OpenSSL and Brotli for Windows: the folder that scripts/mingw-deps prints")
# Names go to the system's own resolver on Windows (GetAddrInfoExW): no c-ares here.
foreach(library icu/lib/libicuuc.a openssl/lib/libssl.a openssl/lib/libcrypto.a
    brotli/lib/libbrotlicommon.a brotli/lib/libbrotlidec.a brotli/lib/libbrotlienc.a)
  if(NOT EXISTS "${NIMBREL_MINGW_DEPS}/${library}")
    message(FATAL_ERROR "NIMBREL_MINGW_DEPS must name the folder that scripts/mingw-deps prints "
      "(${NIMBREL_MINGW_DEPS}/${library} is missing)")
  endif()
endforeach()
# The WebView2 SDK, fetched from NuGet by scripts/webview2-sdk: the package folder it prints.
set(NIMBREL_WEBVIEW2_SDK "" CACHE PATH "The WebView2 SDK for Windows: the folder that scripts/webview2-sdk prints")
if(NIMBREL_WEBVIEW2_SDK AND NOT EXISTS "${NIMBREL_WEBVIEW2_SDK}/build/native/include/WebView2.h")
  message(FATAL_ERROR "NIMBREL_WEBVIEW2_SDK must name the folder that scripts/webview2-sdk prints "
    "(${NIMBREL_WEBVIEW2_SDK}/build/native/include/WebView2.h is missing)")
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

# The preset builds without debug information (-O2, as the Linux tree): with it every object of
# this tree is about nine times larger and costs half as much compile time again (one engine
# file: 9.6 MB and 20 s against 1.1 MB and 13 s), the test programs weigh up to 170 MB each,
# and the tree 2.6 GB. Configure with -DCMAKE_BUILD_TYPE=RelWithDebInfo to debug under Wine.

add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 WIN32_LEAN_AND_MEAN NOMINMAX)
# The toolchain file's hardening flags reach CMAKE_<LANG>_FLAGS when a tree is first configured;
# a tree configured before they were there keeps its cached flags and gets them here.
separate_arguments(nimbrel_hardening_flags UNIX_COMMAND "${NIMBREL_MINGW_HARDENING_FLAGS}")
foreach(language C CXX)
  foreach(flag IN LISTS nimbrel_hardening_flags)
    string(FIND " ${CMAKE_${language}_FLAGS} " " ${flag} " position)
    if(position EQUAL -1)
      string(APPEND CMAKE_${language}_FLAGS " ${flag}")
    endif()
  endforeach()
endforeach()
# Everything linked in, the C and C++ runtimes included: nothing to look for at start-up.
add_link_options(-static)

# The libraries built by scripts/mingw-deps, with the system libraries each one calls.
add_library(nimbrel_icu INTERFACE)
target_include_directories(nimbrel_icu SYSTEM INTERFACE "${NIMBREL_MINGW_DEPS}/icu/include")
target_link_libraries(nimbrel_icu INTERFACE "${NIMBREL_MINGW_DEPS}/icu/lib/libicuuc.a")
add_library(nimbrel_openssl INTERFACE)
target_include_directories(nimbrel_openssl SYSTEM INTERFACE "${NIMBREL_MINGW_DEPS}/openssl/include")
target_link_libraries(nimbrel_openssl INTERFACE "${NIMBREL_MINGW_DEPS}/openssl/lib/libssl.a"
  "${NIMBREL_MINGW_DEPS}/openssl/lib/libcrypto.a" ws2_32 gdi32 crypt32 bcrypt user32 advapi32)
# (the decoder and encoder before the common part both use)
add_library(nimbrel_brotli INTERFACE)
target_include_directories(nimbrel_brotli SYSTEM INTERFACE "${NIMBREL_MINGW_DEPS}/brotli/include")
target_link_libraries(nimbrel_brotli INTERFACE "${NIMBREL_MINGW_DEPS}/brotli/lib/libbrotlidec.a"
  "${NIMBREL_MINGW_DEPS}/brotli/lib/libbrotlienc.a" "${NIMBREL_MINGW_DEPS}/brotli/lib/libbrotlicommon.a")

# The core, from the same sources and with the same precompiled header as on Linux.
add_library(nimbrel_core STATIC ${NIMBREL_CORE_SOURCES})
target_include_directories(nimbrel_core PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/generated)
target_include_directories(nimbrel_core SYSTEM PUBLIC "${NIMBREL_MINGW_HEADERS}")
target_compile_definitions(nimbrel_core PUBLIC
  BOOST_ASIO_SEPARATE_COMPILATION
  BOOST_BEAST_SEPARATE_COMPILATION
  BOOST_ASIO_NO_DEPRECATED)
# g++ 12 warns falsely on Asio's coroutine frames (see traps).
target_compile_options(nimbrel_core PUBLIC -Wno-mismatched-new-delete)
target_link_libraries(nimbrel_core PUBLIC nimbrel_openssl nimbrel_icu Threads::Threads ws2_32
  mswsock bcrypt advapi32)
target_precompile_headers(nimbrel_core PRIVATE ${NIMBREL_PRECOMPILED_HEADERS})
# The system DLLs that are not known DLLs, loaded on first use from the system folder.
include(${CMAKE_SOURCE_DIR}/cmake/delay-load.cmake)
# The built-in upstream trust roots, generated as for Linux.
include(${CMAKE_SOURCE_DIR}/cmake/cert.cmake)

# The standalone engine, driven over loopback from Linux clients.
add_executable(engine_driver ${CMAKE_SOURCE_DIR}/bench/engine_driver.cpp)
target_link_libraries(engine_driver PRIVATE nimbrel_core)
target_precompile_headers(engine_driver REUSE_FROM nimbrel_core)
set_target_properties(engine_driver PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
# The name resolver's rate under Wine (run it through bench/resolver_bench.py).
add_executable(resolver_bench ${CMAKE_SOURCE_DIR}/bench/resolver_bench.cpp)
target_link_libraries(resolver_bench PRIVATE nimbrel_core)
target_precompile_headers(resolver_bench REUSE_FROM nimbrel_core)
set_target_properties(resolver_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)

# The Windows program around the core.
include(${CMAKE_SOURCE_DIR}/cmake/windows-shell.cmake)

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

# A Wine prefix of this tree for the tests of one fixture:
#   nimbrel_wine_prefix(<fixture> PREFIX <folder> LAUNCHER <script> FOR <what>
#                       [ENVIRONMENT <name=value>...])
# Windows programs run in the prefix through the one-word launcher <script> (test discovery
# does not pass an emulator's arguments on), which calls cmake/wine-run with the environment
# assignments before it. The prefix is booted here, once per tree: each test program is listed
# under Wine as soon as it is linked, several at once, and a listing that had to wait for
# another to boot the prefix (a minute and more on a loaded machine) ran out of its time limit.
# One Wine server serves the whole run: the test <fixture>_start starts it before the
# fixture's first test, <fixture>_stop stops it after the last.
function(nimbrel_wine_prefix fixture)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "PREFIX;LAUNCHER;FOR" "ENVIRONMENT")
  set(prefix "${arg_PREFIX}")
  set(launcher "${arg_LAUNCHER}")
  set(assignments "")
  foreach(assignment ${arg_ENVIRONMENT})
    string(APPEND assignments "${assignment} ")
  endforeach()
  file(CONFIGURE OUTPUT "${launcher}"
    CONTENT "#!/bin/sh\n${assignments}exec \"${CMAKE_SOURCE_DIR}/cmake/wine-run\" \"${prefix}\" \"$@\"\n")
  file(CHMOD "${launcher}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
    WORLD_READ WORLD_EXECUTE)
  if(NOT EXISTS "${prefix}/system.reg")
    message(STATUS "Booting the Wine prefix of ${arg_FOR}")
    execute_process(COMMAND "${launcher}" --start RESULT_VARIABLE wine_booted)
    if(NOT wine_booted EQUAL 0)
      message(FATAL_ERROR "Wine could not boot ${prefix}")
    endif()
  endif()
  add_test(NAME ${fixture}_start COMMAND ${launcher} --start)
  add_test(NAME ${fixture}_stop COMMAND ${launcher} --stop)
  set_tests_properties(${fixture}_start PROPERTIES FIXTURES_SETUP ${fixture})
  set_tests_properties(${fixture}_stop PROPERTIES FIXTURES_CLEANUP ${fixture})
endfunction()

# Every Windows program runs under Wine in this build tree's own prefix.
set(NIMBREL_WINE_RUN "${CMAKE_BINARY_DIR}/wine-run")
nimbrel_wine_prefix(wine PREFIX "${CMAKE_BINARY_DIR}/wine" LAUNCHER "${NIMBREL_WINE_RUN}" FOR "this tree")
set(CMAKE_CROSSCOMPILING_EMULATOR "${NIMBREL_WINE_RUN}")

# The runner itself: a program whose ending its test chooses, and one that Wine cannot start
# (the library it imports is built into a folder the loader never looks in).
add_executable(exit_outcome ${CMAKE_SOURCE_DIR}/tests/platform/tools/exit_outcome.cpp)
add_library(absent_library SHARED ${CMAKE_SOURCE_DIR}/tests/platform/tools/absent_library.cpp)
set_target_properties(absent_library PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/absent)
add_executable(missing_import ${CMAKE_SOURCE_DIR}/tests/platform/tools/missing_import.cpp)
target_link_libraries(missing_import PRIVATE absent_library)
set_target_properties(exit_outcome missing_import PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
add_test(NAME windows.WineRun.HoldsWinesErrorLinesApartFromTheProgramsOwn
  COMMAND python3 ${CMAKE_SOURCE_DIR}/tests/platform/wine_run_test.py split)
add_test(NAME windows.WineRun.ReportsAProgramThatEndedBeforePrintingAnything
  COMMAND python3 ${CMAKE_SOURCE_DIR}/tests/platform/wine_run_test.py run ${NIMBREL_WINE_RUN}
          $<TARGET_FILE:exit_outcome> $<TARGET_FILE:missing_import>)
add_test(NAME windows.WineRun.StartsWineWithTheAddressLayoutFixed
  COMMAND python3 ${CMAKE_SOURCE_DIR}/tests/platform/wine_run_test.py layout)
set_tests_properties(windows.WineRun.HoldsWinesErrorLinesApartFromTheProgramsOwn
  windows.WineRun.StartsWineWithTheAddressLayoutFixed PROPERTIES LABELS platform)
set_tests_properties(windows.WineRun.ReportsAProgramThatEndedBeforePrintingAnything PROPERTIES
  LABELS platform FIXTURES_REQUIRED wine TIMEOUT 300)

# A stand-in for the system's certificate tool, put beside the test programs. The tests name it
# by its full path; the program itself starts the system folder's own.
add_executable(certutil ${CMAKE_SOURCE_DIR}/tests/platform/tools/fake_certutil.cpp)
set_target_properties(certutil PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
target_link_libraries(certutil PRIVATE nimbrel_core)
# wmain: the arguments as the C runtime split the wide command line.
target_link_options(certutil PRIVATE -municode)

# The tests' helpers, compiled once with the precompiled header every test program reuses.
file(GLOB NIMBREL_TEST_SUPPORT CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/support/*.cpp)
add_library(nimbrel_test_support STATIC ${NIMBREL_TEST_SUPPORT})
target_include_directories(nimbrel_test_support PUBLIC ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(nimbrel_test_support PUBLIC nimbrel_core GTest::gtest GTest::gmock)
target_precompile_headers(nimbrel_test_support PRIVATE ${NIMBREL_PRECOMPILED_HEADERS} <gtest/gtest.h>)

# Tests of one subsystem in one program. Tests that change the current user's registry share
# one key, so they run one at a time (resource lock) and each puts back what it changed.
function(nimbrel_windows_tests label)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "REGISTRY_TESTS")
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/${label}/*.cpp)
  set(target test_windows_${label})
  add_executable(${target} ${sources})
  target_link_libraries(${target} PRIVATE nimbrel_test_support GTest::gtest_main)
  target_precompile_headers(${target} REUSE_FROM nimbrel_test_support)
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  add_dependencies(${target} certutil)
  # One label here (test discovery flattens a list value); "windows" comes from the folder.
  set(common_properties LABELS ${label} FIXTURES_REQUIRED wine)
  # The certificate tests run where a configuration file has been planted for OpenSSL, which
  # it must never read (Wine finds the POSIX path through the drive it maps to the root folder).
  if(label STREQUAL "cert")
    list(APPEND common_properties ENVIRONMENT "OPENSSL_CONF=${CMAKE_SOURCE_DIR}/tests/cert/planted-openssl.cnf")
  endif()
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

nimbrel_windows_tests(text)
nimbrel_windows_tests(model)
nimbrel_windows_tests(platform REGISTRY_TESTS "WindowsRegistry*")
nimbrel_windows_tests(sysproxy REGISTRY_TESTS "SystemProxyOnStandIn.*:Table/RoundTrip.*")
nimbrel_windows_tests(proxy)
nimbrel_windows_tests(cert)
nimbrel_windows_tests(capture)

# The engine driver under Wine, driven from Linux over loopback: it forwards a plain request,
# records it, and stops when its standard input ends.
add_test(NAME windows.EngineDriver.ForwardsRecordsAndStopsWhenInputEnds
  COMMAND python3 ${CMAKE_SOURCE_DIR}/tests/proxy/driver_under_wine.py ${NIMBREL_WINE_RUN}
          $<TARGET_FILE:engine_driver>)
set_tests_properties(windows.EngineDriver.ForwardsRecordsAndStopsWhenInputEnds PROPERTIES
  LABELS proxy FIXTURES_REQUIRED wine TIMEOUT 120)
# A name that only the system's resolver knows (the private hosts file of a network namespace,
# not the prefix's) reaches its origin: the program asks Windows, not a resolver of its own.
add_test(NAME windows.EngineDriver.ReachesANameOnlyTheSystemResolverKnows
  COMMAND python3 ${CMAKE_SOURCE_DIR}/tests/proxy/driver_under_wine.py --by-name
          ${CMAKE_SOURCE_DIR}/cmake/wine-run ${CMAKE_BINARY_DIR}/wine $<TARGET_FILE:engine_driver>)
set_tests_properties(windows.EngineDriver.ReachesANameOnlyTheSystemResolverKnows PROPERTIES
  LABELS proxy FIXTURES_REQUIRED wine TIMEOUT 240)

# The programs' import tables name known DLLs only (cmake/delay-load.cmake takes the others).
add_test(NAME windows.Imports.KnownDllsOnly
  COMMAND python3 ${CMAKE_SOURCE_DIR}/tests/platform/known_dlls_only.py "${NIMBREL_MINGW_OBJDUMP}"
          $<TARGET_FILE:nimbrel-capture> $<TARGET_FILE:engine_driver>)
set_tests_properties(windows.Imports.KnownDllsOnly PROPERTIES LABELS platform TIMEOUT 60)

# ---- the desktop program's tests ------------------------------------------------------------
# They open windows: a prefix of their own whose Wine desktop is on the run's (virtual)
# display. Its registry is apart from the other tests', so the two sets never wait for each
# other.
set(NIMBREL_WINE_DESKTOP_RUN "${CMAKE_BINARY_DIR}/wine-desktop-run")
nimbrel_wine_prefix(wine_desktop PREFIX "${CMAKE_BINARY_DIR}/wine-desktop" LAUNCHER "${NIMBREL_WINE_DESKTOP_RUN}"
  FOR "the desktop tests" ENVIRONMENT NIMBREL_WINE_DISPLAY=1)

# The desktop shell: its shared tests (tests/shell) and the Windows shell run as the program
# assembles it, against a stand-in for the WebView2 runtime (tests/shell/windows). They run in
# the desktop prefix: the emulator of the target is what test discovery lists and runs them
# with. Those that change the current user's proxy setting run one at a time.
file(GLOB shell_test_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/shell/*.cpp
  ${CMAKE_SOURCE_DIR}/tests/shell/windows/*.cpp)
add_executable(test_windows_shell ${shell_test_sources})
target_link_libraries(test_windows_shell PRIVATE nimbrel_shell nimbrel_test_support GTest::gtest_main)
target_precompile_headers(test_windows_shell REUSE_FROM nimbrel_test_support)
set_target_properties(test_windows_shell PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests
  CROSSCOMPILING_EMULATOR "${NIMBREL_WINE_DESKTOP_RUN}")
set(shell_registry_tests "*ExitStep*:*FailingRuntime*:*SystemAppMode*")
gtest_discover_tests(test_windows_shell TEST_PREFIX "windows." TEST_LIST test_windows_shell_plain
  TEST_FILTER "-${shell_registry_tests}" DISCOVERY_TIMEOUT 120
  PROPERTIES LABELS shell FIXTURES_REQUIRED wine_desktop TIMEOUT 240)
gtest_discover_tests(test_windows_shell TEST_PREFIX "windows." TEST_LIST test_windows_shell_registry
  TEST_FILTER "${shell_registry_tests}" DISCOVERY_TIMEOUT 120
  PROPERTIES LABELS shell FIXTURES_REQUIRED wine_desktop TIMEOUT 240 RESOURCE_LOCK desktop_registry)

# The main window's fit at 100 %, 150 % and 200 % scaling on a 1366 × 768 screen: a prefix of
# its own whose Wine desktop has that size, and whose DPI each test sets before its program
# starts (so they run one at a time).
set(NIMBREL_WINE_FIT_RUN "${CMAKE_BINARY_DIR}/wine-fit-run")
nimbrel_wine_prefix(wine_fit PREFIX "${CMAKE_BINARY_DIR}/wine-fit" LAUNCHER "${NIMBREL_WINE_FIT_RUN}"
  FOR "the window fit tests" ENVIRONMENT NIMBREL_WINE_DISPLAY=1 NIMBREL_WINE_SCREEN=1366x768)
foreach(dpi 96 144 192)
  add_test(NAME windows.MainWindow.WorkAreaOf1366x768At${dpi}Dpi
    COMMAND ${CMAKE_SOURCE_DIR}/cmake/wine-at-dpi ${NIMBREL_WINE_FIT_RUN} ${dpi}
            $<TARGET_FILE:test_windows_shell> --gtest_filter=MainWindow.FitsTheWorkArea)
  set_tests_properties(windows.MainWindow.WorkAreaOf1366x768At${dpi}Dpi PROPERTIES
    LABELS shell FIXTURES_REQUIRED wine_fit TIMEOUT 240 RESOURCE_LOCK wine_fit_dpi
    # A filter that matched nothing would pass too.
    PASS_REGULAR_EXPRESSION "\\[  PASSED  \\] 1 test\\.")
endforeach()

# The Windows program itself, where the WebView2 runtime is missing: a helper reads and closes
# the message box it shows, as a person would.
add_executable(close_message_box ${CMAKE_SOURCE_DIR}/tests/shell/tools/close_message_box.cpp)
target_link_libraries(close_message_box PRIVATE nimbrel_core)
target_link_options(close_message_box PRIVATE -municode)
set_target_properties(close_message_box PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
add_test(NAME windows.Program.ReportsTheMissingRuntimeAndExitsWithTheStartupCode
  COMMAND python3 ${CMAKE_SOURCE_DIR}/tests/shell/program_under_wine.py ${NIMBREL_WINE_DESKTOP_RUN}
          $<TARGET_FILE:nimbrel-capture> $<TARGET_FILE:close_message_box>)
set_tests_properties(windows.Program.ReportsTheMissingRuntimeAndExitsWithTheStartupCode PROPERTIES
  LABELS shell FIXTURES_REQUIRED wine_desktop TIMEOUT 240 RESOURCE_LOCK desktop_registry)

# The hardening of each Windows program (address randomisation, NX, stack protection, the
# fortified C library calls, OpenSSL's folders), read from the file with the toolchain's
# binutils: no Wine needed.
add_test(NAME windows.Program.KeepsItsHardening
  COMMAND python3 ${CMAKE_SOURCE_DIR}/tests/shell/windows_hardening.py ${CMAKE_OBJDUMP} ${CMAKE_NM}
          $<TARGET_FILE:nimbrel-capture>)
set_tests_properties(windows.Program.KeepsItsHardening PROPERTIES LABELS shell)
add_test(NAME windows.EngineDriver.KeepsItsHardening
  COMMAND python3 ${CMAKE_SOURCE_DIR}/tests/shell/windows_hardening.py ${CMAKE_OBJDUMP} ${CMAKE_NM}
          $<TARGET_FILE:engine_driver>)
set_tests_properties(windows.EngineDriver.KeepsItsHardening PROPERTIES LABELS proxy)
