# 64-bit x86 Windows with clang in MinGW mode and lld.
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(TVX_MINGW_TRIPLE x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/clang-mingw-w64.cmake)
