# Windows with clang in MinGW mode and lld, against Debian's mingw-w64 headers
# and CRT and GCC's libstdc++ of the posix thread model, all linked
# statically as in the GCC build. Debug information is CodeView, which lld
# writes to a PDB (Visual Studio, WinDbg and llvm-symbolizer read it). The
# including toolchain file sets TVX_MINGW_TRIPLE and CMAKE_SYSTEM_PROCESSOR.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER clang-14)
set(CMAKE_CXX_COMPILER clang++-14)
set(CMAKE_C_COMPILER_TARGET ${TVX_MINGW_TRIPLE})
set(CMAKE_CXX_COMPILER_TARGET ${TVX_MINGW_TRIPLE})
set(CMAKE_RC_COMPILER ${TVX_MINGW_TRIPLE}-windres)
set(CMAKE_OBJDUMP ${TVX_MINGW_TRIPLE}-objdump CACHE FILEPATH "")
set(CMAKE_OBJCOPY ${TVX_MINGW_TRIPLE}-objcopy CACHE FILEPATH "")
set(TVX_PDB ON)

set(CMAKE_FIND_ROOT_PATH /usr/${TVX_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Debian keeps GCC's files under a version folder that clang 14 does not
# look for; it is named here.
set(_gcc /usr/lib/gcc/${TVX_MINGW_TRIPLE}/12-posix)
set(TVX_MINGW_GCC_DIR ${_gcc})
set(CMAKE_CXX_STANDARD_INCLUDE_DIRECTORIES
    ${_gcc}/include/c++ ${_gcc}/include/c++/${TVX_MINGW_TRIPLE} ${_gcc}/include/c++/backward)
set(CMAKE_C_FLAGS_INIT "-gcodeview")
# What GCC's target predefines for its libstdc++: type_info compared out of
# line, by the library's own operator== (inline, it would be defined twice).
set(CMAKE_CXX_FLAGS_INIT "-gcodeview -D__GXX_TYPEINFO_EQUALITY_INLINE=0 -D__GXX_MERGED_TYPEINFO_NAMES=0")
# -B: GCC's crtbegin.o and crtend.o, as GCC links, not mingw-w64's (whose
# crtbegin leaves 32-bit DWARF unwind tables unregistered).
# The compile flags reach the link too, where -gcodeview has no use.
if(TVX_GCC_RUNTIME_COPY_DIR)
  set(_gcc_copy "\"-L${TVX_GCC_RUNTIME_COPY_DIR}\" ")
endif()
foreach(kind SHARED EXE)
  set(CMAKE_${kind}_LINKER_FLAGS_INIT "-fuse-ld=lld ${_gcc_copy}-B${_gcc} -L${_gcc} \
-static -static-libgcc -static-libstdc++ -Wno-unused-command-line-argument")
endforeach()
# What GCC's driver adds for the posix thread model.
set(CMAKE_CXX_STANDARD_LIBRARIES "-lpthread" CACHE STRING "")
