# The page bridge's script is kept in its own file (src/shell/bridge.js) and compiled into the
# shell as a string literal, the same for both systems' shells.
function(nimbrel_embed_bridge_script target)
  set(output "${CMAKE_BINARY_DIR}/generated/shell/bridge_script.inc")
  add_custom_command(
    OUTPUT "${output}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${CMAKE_BINARY_DIR}/generated/shell"
    COMMAND "${CMAKE_COMMAND}" -DINPUT=${CMAKE_SOURCE_DIR}/src/shell/bridge.js -DOUTPUT=${output}
            -P "${CMAKE_SOURCE_DIR}/scripts/gen/text_literal.cmake"
    DEPENDS "${CMAKE_SOURCE_DIR}/scripts/gen/text_literal.cmake" "${CMAKE_SOURCE_DIR}/src/shell/bridge.js"
    COMMENT "Embedding the page bridge's script"
    VERBATIM)
  target_sources(${target} PRIVATE "${output}")
  set_source_files_properties("${CMAKE_SOURCE_DIR}/src/shell/ipc.cpp" PROPERTIES OBJECT_DEPENDS "${output}")
endfunction()

# The script's handing over of the token, run in a bare script context under node, in either
# build (the Windows shell relies on it, and no web view runs it under Wine).
function(nimbrel_test_bridge_script)
  find_program(NIMBREL_NODE node)
  if(NOT NIMBREL_BUILD_TESTS OR NOT NIMBREL_NODE)
    return()
  endif()
  add_test(NAME shell.BridgeScript.TakesItsTokenFromTheShell
    COMMAND ${NIMBREL_NODE} --test ${CMAKE_SOURCE_DIR}/tests/shell/bridge_script.test.mjs)
  set_tests_properties(shell.BridgeScript.TakesItsTokenFromTheShell PROPERTIES LABELS shell TIMEOUT 60)
endfunction()
