# Writes the public root certificates of INPUT_DIR (*.crt, one PEM certificate each, as the
# Mozilla list is shipped by Debian's ca-certificates) into OUTPUT as C++ string literals,
# sorted by file name, so that the list is compiled into the program.
#   cmake -DINPUT_DIR=<dir> -DOUTPUT=<file> -P trust_roots.cmake
if(NOT INPUT_DIR OR NOT OUTPUT)
  message(FATAL_ERROR "trust_roots.cmake needs INPUT_DIR and OUTPUT")
endif()
file(GLOB roots "${INPUT_DIR}/*.crt")
list(SORT roots)
list(LENGTH roots count)
if(count EQUAL 0)
  message(FATAL_ERROR "no root certificates (*.crt) found in ${INPUT_DIR}")
endif()

set(body "// Generated at build time from ${INPUT_DIR}; do not edit.\n")
string(APPEND body "// ${count} public root certification authorities.\n")
foreach(root IN LISTS roots)
  file(READ "${root}" pem)
  string(REPLACE "\r" "" pem "${pem}")
  string(REGEX MATCHALL "-----BEGIN CERTIFICATE-----[^-]+-----END CERTIFICATE-----" blocks "${pem}")
  list(LENGTH blocks block_count)
  if(NOT block_count EQUAL 1)
    message(FATAL_ERROR "${root}: expected exactly one PEM certificate, found ${block_count}")
  endif()
  get_filename_component(name "${root}" NAME)
  string(APPEND body "// ${name}\nR\"NIMBRELROOT(${blocks}\n)NIMBRELROOT\",\n")
endforeach()

# Rewrite only when the content changed, so that an unchanged list rebuilds nothing.
set(temporary "${OUTPUT}.tmp")
file(WRITE "${temporary}" "${body}")
file(COPY_FILE "${temporary}" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${temporary}")
