# Every compile goes through ccache when it is installed (scripts/setup installs it), with the
# project's settings and cache (cmake/ccache-launch): a tree built again from clean, or
# another tree of the same sources, takes its objects and precompiled headers from the cache.
# scripts/mingw-deps also includes this file into the library builds it runs.
option(NIMBREL_CCACHE "Compile through ccache when it is installed" ON)
if(NOT NIMBREL_CCACHE OR CMAKE_C_COMPILER_LAUNCHER OR CMAKE_CXX_COMPILER_LAUNCHER)
  return()
endif()
find_program(NIMBREL_CCACHE_PROGRAM ccache)
if(NOT NIMBREL_CCACHE_PROGRAM)
  return()
endif()
set(CMAKE_C_COMPILER_LAUNCHER "${CMAKE_CURRENT_LIST_DIR}/ccache-launch")
set(CMAKE_CXX_COMPILER_LAUNCHER "${CMAKE_CURRENT_LIST_DIR}/ccache-launch")
# clang records the headers' modification times in a precompiled header, which ccache cannot
# reproduce: without them a cached one stays usable.
foreach(language C CXX)
  if(CMAKE_${language}_COMPILER_ID MATCHES "Clang")
    set(CMAKE_${language}_FLAGS "${CMAKE_${language}_FLAGS} -Xclang -fno-pch-timestamp")
  endif()
endforeach()
