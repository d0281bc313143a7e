# 32-bit x86 Windows with clang in MinGW mode and lld. GCC and clang pass an
# empty class by value differently here, so the build links a copy of GCC's
# libstdc++.a in which the functions that take one are renamed
# (GccRuntimeEmptyArgs.cmake); the copy's folder is searched first.
set(CMAKE_SYSTEM_PROCESSOR x86)
set(TVX_MINGW_TRIPLE i686-w64-mingw32)
set(TVX_GCC_RUNTIME_COPY_DIR ${CMAKE_BINARY_DIR}/gcc-runtime)
include(${CMAKE_CURRENT_LIST_DIR}/clang-mingw-w64.cmake)
