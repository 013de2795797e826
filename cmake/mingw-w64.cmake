# Toolchain for the Windows build: Debian's MinGW-w64 cross compiler with POSIX threads, which
# std::thread and Asio need. Programs built with it run under Wine (see windows.cmake).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(NIMBREL_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${NIMBREL_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${NIMBREL_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${NIMBREL_MINGW_TRIPLET}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${NIMBREL_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Hardening for everything built for Windows, the program and the libraries that
# scripts/mingw-deps builds (it reads this line): a stack canary in every function with a
# local array or address-taken local, and the C library's checked variants of the copy and
# format calls where the size is known. MinGW-w64's driver links its libssp for both, so
# __stack_chk_fail is in every program. The linker keeps its defaults: dynamic base,
# high-entropy addresses and NX.
set(NIMBREL_MINGW_HARDENING_FLAGS "-fstack-protector-strong -D_FORTIFY_SOURCE=2")
set(CMAKE_C_FLAGS_INIT "${NIMBREL_MINGW_HARDENING_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${NIMBREL_MINGW_HARDENING_FLAGS}")
