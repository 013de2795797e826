# libFuzzer targets for the pure parsers (tests/fuzz). Off by default; they need clang:
#
#   cmake --preset fuzz           # build-fuzz/: clang, no shell, no unit tests
#   cmake --build --preset fuzz   # the nimbrel_fuzzers target
#   ctest --preset fuzz           # replays each seed corpus, then fuzzes briefly
#
# The code under test is compiled here again, with the fuzzer's instrumentation, from
# files that hold no coroutines (clang 14 cannot instrument those).
if(NOT NIMBREL_FUZZ)
  return()
endif()
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "NIMBREL_FUZZ needs clang (-DCMAKE_CXX_COMPILER=clang++)")
endif()

set(NIMBREL_FUZZ_SECONDS 5 CACHE STRING "Seconds each fuzz test runs after replaying its corpus")
set(fuzz_sanitizers -fsanitize=address,undefined -fno-sanitize-recover=undefined)

# Every core file without coroutines; the linker keeps what the targets use.
file(GLOB fuzz_candidates CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/src/proxy/*.cpp ${CMAKE_SOURCE_DIR}/src/model/*.cpp ${CMAKE_SOURCE_DIR}/src/sysproxy/*.cpp
  ${CMAKE_SOURCE_DIR}/src/capture/*.cpp ${CMAKE_SOURCE_DIR}/src/cert/*.cpp ${CMAKE_SOURCE_DIR}/src/platform/*.cpp
  ${CMAKE_SOURCE_DIR}/src/text/*.cpp)
set(fuzz_code_sources ${CMAKE_SOURCE_DIR}/tests/fuzz/fuzz_input.cpp)
foreach(source ${fuzz_candidates})
  file(READ ${source} text)
  # (generated tables, such as the built-in roots, are left out as well)
  if(NOT text MATCHES "co_await|co_return|co_spawn|awaitable|asio/impl/src.hpp|\\.inc\"")
    list(APPEND fuzz_code_sources ${source})
  endif()
endforeach()
add_library(nimbrel_fuzz_code STATIC ${fuzz_code_sources})
target_include_directories(nimbrel_fuzz_code PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests/fuzz)
target_compile_definitions(nimbrel_fuzz_code PUBLIC BOOST_ASIO_NO_DEPRECATED)
target_compile_options(nimbrel_fuzz_code PUBLIC -fsanitize=fuzzer-no-link ${fuzz_sanitizers} -Wno-deprecated-declarations)
target_link_libraries(nimbrel_fuzz_code PUBLIC Boost::headers OpenSSL::SSL OpenSSL::Crypto nlohmann_json::nlohmann_json
  ICU::uc ICU::i18n ICU::data Threads::Threads)

enable_testing()
add_custom_target(nimbrel_fuzzers)
file(GLOB fuzz_targets CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/fuzz/*.cpp)
list(FILTER fuzz_targets EXCLUDE REGEX "fuzz_input\\.cpp$")
foreach(source ${fuzz_targets})
  get_filename_component(name ${source} NAME_WE)
  add_executable(fuzz_${name} ${source})
  target_link_libraries(fuzz_${name} PRIVATE nimbrel_fuzz_code)
  target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer ${fuzz_sanitizers})
  set_target_properties(fuzz_${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  add_dependencies(nimbrel_fuzzers fuzz_${name})
  # New inputs go to a scratch corpus in the build tree; the seeds in the repository stay
  # as they are. A crash leaves its input under fuzz/artifacts/.
  set(scratch ${CMAKE_BINARY_DIR}/fuzz/corpus/${name})
  file(MAKE_DIRECTORY ${scratch} ${CMAKE_BINARY_DIR}/fuzz/artifacts)
  add_test(NAME fuzz_${name}
    COMMAND fuzz_${name} -max_total_time=${NIMBREL_FUZZ_SECONDS} -timeout=10 -rss_limit_mb=2560 -max_len=524288
            -print_final_stats=1 -artifact_prefix=${CMAKE_BINARY_DIR}/fuzz/artifacts/${name}-
            ${scratch} ${CMAKE_SOURCE_DIR}/tests/fuzz/corpus/${name})
  set_tests_properties(fuzz_${name} PROPERTIES LABELS fuzz TIMEOUT 300)
endforeach()
