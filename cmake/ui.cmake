# The embedded interface: ui/ is built with npm (output ui/dist), every built file is Brotli-
# compressed by embed_assets into ${CMAKE_BINARY_DIR}/generated/embedded_assets.cpp, which is
# compiled into nimbrel_shell. Without a buildable interface (no npm, no node_modules, a
# failing build) a minimal page is embedded instead and the build says so, unless
# NIMBREL_UI_REQUIRED is on.
#
# This file has two modes: included from the top-level CMakeLists.txt it declares the targets
# and the `ui` test; run with `cmake -P` it is the build step itself.

if(CMAKE_SCRIPT_MODE_FILE)
  # ---- script mode: build the interface and generate the table ----------------------------
  # Inputs: UI_DIR, FALLBACK_DIR, EMBED_TOOL, OUTPUT, NPM, REQUIRED.
  set(source_dir "${FALLBACK_DIR}")
  if(NPM AND EXISTS "${UI_DIR}/package.json" AND EXISTS "${UI_DIR}/node_modules")
    # Several build trees may share ui/: one interface build at a time.
    file(LOCK "${UI_DIR}/node_modules/.nimbrel-ui-build.lock" GUARD PROCESS TIMEOUT 900 RESULT_VARIABLE lock_result)
    execute_process(COMMAND "${NPM}" run build
      WORKING_DIRECTORY "${UI_DIR}"
      RESULT_VARIABLE build_result
      OUTPUT_VARIABLE build_output
      ERROR_VARIABLE build_output)
    if(build_result EQUAL 0 AND EXISTS "${UI_DIR}/dist/index.html")
      set(source_dir "${UI_DIR}/dist")
    else()
      message(WARNING "The interface build failed (npm run build: ${build_result}):\n${build_output}")
    endif()
  else()
    message(WARNING "npm or ui/node_modules missing (run scripts/setup)")
  endif()
  if(source_dir STREQUAL FALLBACK_DIR)
    if(REQUIRED)
      message(FATAL_ERROR "The interface could not be built and NIMBREL_UI_REQUIRED is on")
    endif()
    message(WARNING "Embedding the minimal fallback page instead of the interface")
  endif()
  execute_process(COMMAND "${EMBED_TOOL}" "${OUTPUT}" "${source_dir}" RESULT_VARIABLE embed_result)
  if(NOT embed_result EQUAL 0)
    message(FATAL_ERROR "embed_assets failed (${embed_result})")
  endif()
  return()
endif()

# ---- configure mode -------------------------------------------------------------------------
if(NOT TARGET nimbrel_shell)
  return()
endif()

option(NIMBREL_UI_REQUIRED "Fail the build when the interface cannot be built" OFF)
find_program(NIMBREL_NPM npm)

set(NIMBREL_UI_DIR ${CMAKE_SOURCE_DIR}/ui)
set(NIMBREL_EMBEDDED_ASSETS ${CMAKE_BINARY_DIR}/generated/embedded_assets.cpp)

add_executable(nimbrel_embed_assets ${CMAKE_SOURCE_DIR}/src/shell/tools/embed_assets.cpp)
target_link_libraries(nimbrel_embed_assets PRIVATE PkgConfig::BROTLI)
set_target_properties(nimbrel_embed_assets PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)

file(GLOB_RECURSE nimbrel_ui_inputs CONFIGURE_DEPENDS
  ${NIMBREL_UI_DIR}/src/*
  ${NIMBREL_UI_DIR}/public/*)
foreach(name index.html package.json package-lock.json vite.config.ts tsconfig.json tsconfig.app.json tsconfig.node.json)
  if(EXISTS ${NIMBREL_UI_DIR}/${name})
    list(APPEND nimbrel_ui_inputs ${NIMBREL_UI_DIR}/${name})
  endif()
endforeach()
file(GLOB nimbrel_ui_fallback CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/shell/fallback/*)

add_custom_command(
  OUTPUT ${NIMBREL_EMBEDDED_ASSETS}
  COMMAND ${CMAKE_COMMAND}
    -DUI_DIR=${NIMBREL_UI_DIR}
    -DFALLBACK_DIR=${CMAKE_SOURCE_DIR}/src/shell/fallback
    -DEMBED_TOOL=$<TARGET_FILE:nimbrel_embed_assets>
    -DOUTPUT=${NIMBREL_EMBEDDED_ASSETS}
    -DNPM=${NIMBREL_NPM}
    -DREQUIRED=${NIMBREL_UI_REQUIRED}
    -P ${CMAKE_CURRENT_LIST_FILE}
  DEPENDS nimbrel_embed_assets ${nimbrel_ui_inputs} ${nimbrel_ui_fallback} ${CMAKE_CURRENT_LIST_FILE}
  COMMENT "Building the interface and embedding its files"
  USES_TERMINAL
  VERBATIM)
# A target of its own, so the interface is built without waiting for the core library.
add_custom_target(nimbrel_ui_assets DEPENDS ${NIMBREL_EMBEDDED_ASSETS})
target_sources(nimbrel_shell PRIVATE ${NIMBREL_EMBEDDED_ASSETS})
add_dependencies(nimbrel_shell nimbrel_ui_assets)

if(NIMBREL_BUILD_TESTS AND NIMBREL_NPM AND EXISTS ${NIMBREL_UI_DIR}/package.json)
  add_test(NAME ui COMMAND ${NIMBREL_NPM} test WORKING_DIRECTORY ${NIMBREL_UI_DIR})
  set_tests_properties(ui PROPERTIES LABELS ui TIMEOUT 900)
endif()
