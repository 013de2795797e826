# The system DLLs that are not on Windows' list of known DLLs, imported on first use instead of
# at start. The loader resolves a program's import table by the standard search order, which
# begins with the program's own folder: a bcrypt.dll beside the unpacked archive (a download
# folder, say) would run inside the program. A delay-loaded DLL is loaded by the program itself,
# from the system folder alone (src/platform/delay_load_windows.cpp).
#
# Why delay-loading: GNU ld 2.40 cannot write the load configuration's DependentLoadFlags (the
# other way to confine the import table to System32), while dlltool writes delay-import
# libraries and the MinGW runtime brings the helper that resolves them, with the notification
# hook the program sets.
#
# Each delay-import library stands in for the import library of the same name: an imported
# target called "bcrypt" takes the place of -lbcrypt wherever a target links bcrypt. Included by
# cmake/windows.cmake.
set(NIMBREL_DELAY_LOADED_DLLS bcrypt crypt32 iphlpapi mswsock)
set(NIMBREL_DELAY_LIB_DIR "${CMAKE_BINARY_DIR}/delay-load")
file(MAKE_DIRECTORY "${NIMBREL_DELAY_LIB_DIR}")
find_program(NIMBREL_MINGW_NM ${NIMBREL_MINGW_TRIPLET}-nm REQUIRED)
find_program(NIMBREL_MINGW_DLLTOOL ${NIMBREL_MINGW_TRIPLET}-dlltool REQUIRED)
find_program(NIMBREL_MINGW_OBJDUMP ${NIMBREL_MINGW_TRIPLET}-objdump REQUIRED)
foreach(dll ${NIMBREL_DELAY_LOADED_DLLS})
  find_library(NIMBREL_IMPORT_LIB_${dll} NAMES ${dll} REQUIRED)
  set(def "${NIMBREL_DELAY_LIB_DIR}/${dll}.def")
  set(delay_lib "${NIMBREL_DELAY_LIB_DIR}/lib${dll}_delay.a")
  if(NOT EXISTS "${delay_lib}" OR "${NIMBREL_IMPORT_LIB_${dll}}" IS_NEWER_THAN "${delay_lib}")
    # The functions the import library offers (each has a code thunk beside its __imp_ pointer;
    # data, which cannot be delay-loaded, has none), written as a module definition.
    execute_process(COMMAND "${NIMBREL_MINGW_NM}" -g --defined-only "${NIMBREL_IMPORT_LIB_${dll}}"
      OUTPUT_VARIABLE symbols COMMAND_ERROR_IS_FATAL ANY)
    string(REGEX MATCHALL "[0-9a-fA-F]+ T [A-Za-z_][A-Za-z0-9_@]*" thunks "${symbols}")
    set(exports "")
    foreach(thunk ${thunks})
      string(REGEX REPLACE "^[0-9a-fA-F]+ T " "" name "${thunk}")
      string(APPEND exports "  ${name}\n")
    endforeach()
    string(TOUPPER "${dll}" dll_upper)
    file(WRITE "${def}" "LIBRARY ${dll_upper}.dll\nEXPORTS\n${exports}")
    execute_process(COMMAND "${NIMBREL_MINGW_DLLTOOL}" --input-def "${def}" --dllname "${dll}.dll"
      --output-delaylib "${delay_lib}" WORKING_DIRECTORY "${NIMBREL_DELAY_LIB_DIR}" COMMAND_ERROR_IS_FATAL ANY)
  endif()
  add_library(${dll} STATIC IMPORTED)
  set_target_properties(${dll} PROPERTIES IMPORTED_LOCATION "${delay_lib}")
endforeach()
# The hook lives in the core library, which the linker searches before the MinGW runtime's
# empty default: asking for it up front makes it the one linked.
target_link_options(nimbrel_core INTERFACE -Wl,--undefined=__pfnDliNotifyHook2)
