# The Windows program: the desktop shell on Win32 and WebView2 around the core, with the
# embedded interface, its resources, the runtime's loader DLL beside it, and the portable
# archive. Included by cmake/windows.cmake.

set(NIMBREL_WEBVIEW2_NATIVE "${NIMBREL_WEBVIEW2_SDK}/build/native")
if(NOT EXISTS "${NIMBREL_WEBVIEW2_NATIVE}/include/WebView2.h")
  message(FATAL_ERROR "NIMBREL_WEBVIEW2_SDK must name the folder that scripts/webview2-sdk prints")
endif()
set(NIMBREL_WEBVIEW2_LOADER "${NIMBREL_WEBVIEW2_NATIVE}/x64/WebView2Loader.dll")

# ---- the embedded interface ------------------------------------------------------------------
# The interface files are compressed by a tool that runs here, on the build machine: it is
# compiled with the machine's own compiler and Brotli, outside this cross-compiling tree.
find_program(NIMBREL_HOST_CXX NAMES c++ g++ REQUIRED NO_CMAKE_FIND_ROOT_PATH)
find_program(NIMBREL_NPM npm)
set(NIMBREL_HOST_EMBED_TOOL "${CMAKE_BINARY_DIR}/tools/nimbrel_embed_assets")
add_custom_command(
  OUTPUT "${NIMBREL_HOST_EMBED_TOOL}"
  COMMAND "${CMAKE_COMMAND}" -E make_directory "${CMAKE_BINARY_DIR}/tools"
  COMMAND "${NIMBREL_HOST_CXX}" -std=c++20 -O2 "${CMAKE_SOURCE_DIR}/src/shell/tools/embed_assets.cpp"
          -o "${NIMBREL_HOST_EMBED_TOOL}" -lbrotlienc
  DEPENDS "${CMAKE_SOURCE_DIR}/src/shell/tools/embed_assets.cpp"
  COMMENT "Building the asset embedder for the build machine"
  VERBATIM)
file(GLOB_RECURSE nimbrel_ui_inputs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/ui/src/*)
foreach(name index.html package.json package-lock.json vite.config.ts tsconfig.json tsconfig.app.json tsconfig.node.json)
  list(APPEND nimbrel_ui_inputs ${CMAKE_SOURCE_DIR}/ui/${name})
endforeach()
set(NIMBREL_EMBEDDED_ASSETS ${CMAKE_BINARY_DIR}/generated/embedded_assets.cpp)
add_custom_command(
  OUTPUT ${NIMBREL_EMBEDDED_ASSETS}
  COMMAND ${CMAKE_COMMAND}
    -DUI_DIR=${CMAKE_SOURCE_DIR}/ui
    -DFALLBACK_DIR=${CMAKE_SOURCE_DIR}/src/shell/fallback
    -DEMBED_TOOL=${NIMBREL_HOST_EMBED_TOOL}
    -DOUTPUT=${NIMBREL_EMBEDDED_ASSETS}
    -DNPM=${NIMBREL_NPM}
    -DREQUIRED=ON
    -P ${CMAKE_SOURCE_DIR}/cmake/ui.cmake
  DEPENDS "${NIMBREL_HOST_EMBED_TOOL}" ${nimbrel_ui_inputs} ${CMAKE_SOURCE_DIR}/cmake/ui.cmake
  COMMENT "Building the interface and embedding its files"
  USES_TERMINAL
  VERBATIM)

# ---- the framework on Win32 and WebView2 ---------------------------------------------------
file(GLOB NIMBREL_SHELL_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/shell/*.cpp)
list(FILTER NIMBREL_SHELL_SOURCES EXCLUDE REGEX "_gtk\\.cpp$")
add_library(nimbrel_shell STATIC ${NIMBREL_SHELL_SOURCES} ${NIMBREL_EMBEDDED_ASSETS})
include(${CMAKE_SOURCE_DIR}/cmake/bridge-script.cmake)
nimbrel_embed_bridge_script(nimbrel_shell)
nimbrel_test_bridge_script()
# The SDK's header warns under -Wall unless it is a system header; MinGW ships its
# EventToken.h only in lower case, which cmake/webview2/ supplies.
target_include_directories(nimbrel_shell SYSTEM PUBLIC "${NIMBREL_WEBVIEW2_NATIVE}/include"
  "${CMAKE_SOURCE_DIR}/cmake/webview2")
target_link_libraries(nimbrel_shell PUBLIC nimbrel_core nimbrel_brotli ole32 oleaut32 uuid shlwapi shell32
  user32 gdi32)
target_precompile_headers(nimbrel_shell REUSE_FROM nimbrel_core)
# The runtime version the SDK was made for, which environment options name as the oldest the
# program works with. It is written down in the SDK's options header, which needs WRL and so
# cannot be compiled here: only the number is taken.
file(STRINGS "${NIMBREL_WEBVIEW2_NATIVE}/include/WebView2EnvironmentOptions.h" nimbrel_webview2_target
  REGEX "#define CORE_WEBVIEW_TARGET_PRODUCT_VERSION L\"[0-9.]+\"")
string(REGEX MATCH "[0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]+" nimbrel_webview2_target "${nimbrel_webview2_target}")
if(NOT nimbrel_webview2_target)
  message(FATAL_ERROR "The WebView2 SDK at ${NIMBREL_WEBVIEW2_SDK} names no target runtime version")
endif()
set_source_files_properties(${CMAKE_SOURCE_DIR}/src/shell/webview_options_windows.cpp PROPERTIES
  COMPILE_DEFINITIONS "NIMBREL_WEBVIEW2_TARGET_VERSION=\"${nimbrel_webview2_target}\"")

add_executable(nimbrel-capture WIN32 ${CMAKE_SOURCE_DIR}/src/main.cpp
  "${CMAKE_BINARY_DIR}/generated/nimbrel-capture.rc")
set(NIMBREL_ICON "${CMAKE_SOURCE_DIR}/icons/icon.ico")
set(NIMBREL_MANIFEST "${CMAKE_SOURCE_DIR}/src/shell/resources/nimbrel-capture.manifest")
configure_file(${CMAKE_SOURCE_DIR}/src/shell/resources/nimbrel-capture.rc.in
  "${CMAKE_BINARY_DIR}/generated/nimbrel-capture.rc" @ONLY)
set_source_files_properties("${CMAKE_BINARY_DIR}/generated/nimbrel-capture.rc" PROPERTIES
  OBJECT_DEPENDS "${NIMBREL_ICON};${NIMBREL_MANIFEST}")
target_link_libraries(nimbrel-capture PRIVATE nimbrel_shell)
set_target_properties(nimbrel-capture PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
# The runtime's loader beside the program: it is loaded from there by full path at run time
# (the package's import library is built for another toolchain).
add_custom_command(TARGET nimbrel-capture POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E copy_if_different "${NIMBREL_WEBVIEW2_LOADER}" "${CMAKE_BINARY_DIR}/WebView2Loader.dll"
  VERBATIM)

# ---- the portable archive --------------------------------------------------------------------
# The program, the loader DLL and the licence texts of what ships inside them.
set(NIMBREL_ARCHIVE_NAME nimbrel-capture-windows-x64)
set(archive_stage "${CMAKE_BINARY_DIR}/archive/nimbrel-capture")
set(archive_licences
  "OpenSSL|${NIMBREL_MINGW_DEPS}/openssl/LICENSE"
  "ICU|${NIMBREL_MINGW_DEPS}/icu/LICENSE"
  "Brotli|${NIMBREL_MINGW_DEPS}/brotli/LICENSE"
  "WebView2-SDK|${NIMBREL_WEBVIEW2_SDK}/LICENSE.txt"
  "WebView2-SDK-notice|${NIMBREL_WEBVIEW2_SDK}/NOTICE.txt"
  "Boost|/usr/share/doc/libboost1.81-dev/copyright"
  "nlohmann-json|/usr/share/doc/nlohmann-json3-dev/copyright"
  "GCC-runtime|/usr/share/doc/gcc-mingw-w64-base/copyright"
  "MinGW-w64-runtime|/usr/share/doc/mingw-w64-common/copyright"
  "React|${CMAKE_SOURCE_DIR}/ui/node_modules/react/LICENSE"
  "React-DOM|${CMAKE_SOURCE_DIR}/ui/node_modules/react-dom/LICENSE"
  "scheduler|${CMAKE_SOURCE_DIR}/ui/node_modules/scheduler/LICENSE"
  "qrcode|${CMAKE_SOURCE_DIR}/ui/node_modules/qrcode/license"
  "dijkstrajs|${CMAKE_SOURCE_DIR}/ui/node_modules/dijkstrajs/LICENSE.md")
set(archive_copy_commands)
set(archive_inputs)
foreach(entry ${archive_licences})
  string(REPLACE "|" ";" parts "${entry}")
  list(GET parts 0 name)
  list(GET parts 1 file)
  list(APPEND archive_copy_commands COMMAND ${CMAKE_COMMAND} -E copy "${file}" "${archive_stage}/licences/${name}.txt")
  list(APPEND archive_inputs "${file}")
endforeach()
set(NIMBREL_ARCHIVE "${CMAKE_BINARY_DIR}/${NIMBREL_ARCHIVE_NAME}.zip")
add_custom_command(
  OUTPUT "${NIMBREL_ARCHIVE}"
  COMMAND ${CMAKE_COMMAND} -E rm -rf "${CMAKE_BINARY_DIR}/archive"
  COMMAND ${CMAKE_COMMAND} -E make_directory "${archive_stage}/licences"
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:nimbrel-capture> "${NIMBREL_WEBVIEW2_LOADER}" "${archive_stage}"
  ${archive_copy_commands}
  COMMAND ${CMAKE_COMMAND} -E chdir "${CMAKE_BINARY_DIR}/archive"
          ${CMAKE_COMMAND} -E tar cf "${NIMBREL_ARCHIVE}" --format=zip nimbrel-capture
  DEPENDS nimbrel-capture ${archive_inputs}
  COMMENT "Packing ${NIMBREL_ARCHIVE_NAME}.zip"
  VERBATIM)
add_custom_target(windows_archive ALL DEPENDS "${NIMBREL_ARCHIVE}")
