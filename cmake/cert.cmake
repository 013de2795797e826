# The upstream trust store: the Mozilla root list shipped by Debian's ca-certificates is
# turned into a C++ include at build time and compiled into nimbrel_core. The system's
# trust store is never read at run time.
set(NIMBREL_TRUST_ROOTS_DIR "/usr/share/ca-certificates/mozilla" CACHE PATH
    "Folder of *.crt public root certificates compiled into the program")
file(GLOB NIMBREL_TRUST_ROOT_FILES CONFIGURE_DEPENDS "${NIMBREL_TRUST_ROOTS_DIR}/*.crt")
if(NOT NIMBREL_TRUST_ROOT_FILES)
  message(FATAL_ERROR "No root certificates in ${NIMBREL_TRUST_ROOTS_DIR} (install ca-certificates)")
endif()

set(NIMBREL_TRUST_ROOTS_INC "${CMAKE_BINARY_DIR}/generated/cert/builtin_roots.inc")
add_custom_command(
  OUTPUT "${NIMBREL_TRUST_ROOTS_INC}"
  COMMAND "${CMAKE_COMMAND}" -E make_directory "${CMAKE_BINARY_DIR}/generated/cert"
  COMMAND "${CMAKE_COMMAND}" -DINPUT_DIR=${NIMBREL_TRUST_ROOTS_DIR} -DOUTPUT=${NIMBREL_TRUST_ROOTS_INC}
          -P "${CMAKE_SOURCE_DIR}/scripts/gen/trust_roots.cmake"
  DEPENDS "${CMAKE_SOURCE_DIR}/scripts/gen/trust_roots.cmake" ${NIMBREL_TRUST_ROOT_FILES}
  COMMENT "Generating the built-in trust roots"
  VERBATIM)
target_sources(nimbrel_core PRIVATE "${NIMBREL_TRUST_ROOTS_INC}")
set_source_files_properties("${CMAKE_SOURCE_DIR}/src/cert/trust_anchors.cpp" PROPERTIES
  OBJECT_DEPENDS "${NIMBREL_TRUST_ROOTS_INC}")
