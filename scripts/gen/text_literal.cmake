# Writes the text of INPUT into OUTPUT as one C++ raw string literal, so that a file kept in
# its own language (a script, a page) is compiled into the program. Comment lines ("//") at
# the top of INPUT are left out.
#   cmake -DINPUT=<file> -DOUTPUT=<file> -P text_literal.cmake
if(NOT INPUT OR NOT OUTPUT)
  message(FATAL_ERROR "text_literal.cmake needs INPUT and OUTPUT")
endif()
file(READ "${INPUT}" text)
string(REGEX REPLACE "^(//[^\n]*\n)+" "" text "${text}")
set(delimiter "NIMBRELTEXT")
string(FIND "${text}" ")${delimiter}\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${INPUT} contains the literal's end marker )${delimiter}\"")
endif()
get_filename_component(name "${INPUT}" NAME)
set(body "// Generated at build time from ${name}; do not edit.\nR\"${delimiter}(${text})${delimiter}\"\n")

# Rewrite only when the content changed, so that an unchanged file rebuilds nothing.
set(temporary "${OUTPUT}.tmp")
file(WRITE "${temporary}" "${body}")
file(COPY_FILE "${temporary}" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${temporary}")
