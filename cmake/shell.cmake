# The desktop shell's extras: the page bridge's script compiled in, the event-bridge benchmark
# linked with the shell, and the end-to-end tests that drive the real program through WebKit's
# WebDriver under a display.

if(NOT TARGET nimbrel_shell)
  return()
endif()

include(${CMAKE_SOURCE_DIR}/cmake/bridge-script.cmake)
nimbrel_embed_bridge_script(nimbrel_shell)
nimbrel_test_bridge_script()

if(TARGET shell_event_bridge)
  target_link_libraries(shell_event_bridge PRIVATE nimbrel_shell)
endif()

if(NIMBREL_BUILD_TESTS AND TARGET nimbrel-capture)
  find_program(NIMBREL_NODE node)
  find_program(NIMBREL_XVFB_RUN xvfb-run)
  find_package(X11)
  if(NIMBREL_NODE AND EXISTS /usr/bin/WebKitWebDriver AND X11_FOUND)
    # Closes the program's window as a person does, through the window manager's request.
    add_executable(close_window ${CMAKE_SOURCE_DIR}/tests/e2e/tools/close_window.cpp)
    target_link_libraries(close_window PRIVATE X11::X11)
    set_target_properties(close_window PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    # Under scripts/test the whole ctest run already has a virtual display; a bare ctest run
    # gets one of its own.
    set(e2e_command "${NIMBREL_NODE}" --test --test-concurrency=1 "${CMAKE_SOURCE_DIR}/tests/e2e/")
    if(NIMBREL_XVFB_RUN)
      string(JOIN " " e2e_line ${e2e_command})
      set(e2e_command sh -c
        "[ -n \"$DISPLAY\" ] && exec ${e2e_line} || exec ${NIMBREL_XVFB_RUN} -a -s '-screen 0 1280x800x24' ${e2e_line}")
    endif()
    add_test(NAME e2e_shell COMMAND ${e2e_command} WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
    set_tests_properties(e2e_shell PROPERTIES
      LABELS e2e
      TIMEOUT 600
      RUN_SERIAL TRUE
      ENVIRONMENT "NIMBREL_CAPTURE_BINARY=$<TARGET_FILE:nimbrel-capture>;NIMBREL_CLOSE_WINDOW=$<TARGET_FILE:close_window>;NIMBREL_E2E_ARTIFACTS=${CMAKE_BINARY_DIR};GSETTINGS_BACKEND=memory;NO_AT_BRIDGE=1")
  else()
    message(STATUS "end-to-end tests skipped: node, /usr/bin/WebKitWebDriver or Xlib missing")
  endif()
endif()
