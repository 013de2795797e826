# The platform tests start a stand-in for the system's certificate tool, by its full path in a
# folder of its own.
if(TARGET test_platform)
  add_executable(fake_certutil ${CMAKE_SOURCE_DIR}/tests/platform/tools/fake_certutil.cpp)
  set_target_properties(fake_certutil PROPERTIES OUTPUT_NAME certutil
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/fake-certutil)
  add_dependencies(test_platform fake_certutil)
  target_compile_definitions(test_platform PRIVATE
    NIMBREL_FAKE_CERTUTIL_DIR="${CMAKE_BINARY_DIR}/tests/fake-certutil")
endif()
