# The DLL's unload calls winpthreads' TLS callback __xl_f and relies on what
# it does there and on how the library takes its TLS index
# (src/platform/tls_indexes_win32.cpp). Both are the library's internals,
# read in the sources of one release: that of Debian 12's mingw-w64-i686-dev
# and mingw-w64-x86-64-dev 10.0.0-3. The configure stops on any other, until
# its thread.c has been read again and the release is named here.
set(TVX_WINPTHREADS_CHECKED "mingw-w64 10.0.0, winpthreads 0.5.0")

# Fails the configure unless the headers that the compiler finds are those of
# the checked release.
function(tvx_check_winpthreads)
  set(dir ${CMAKE_BINARY_DIR}/CMakeFiles/tvx-winpthreads)
  # The release as the headers state it, in the object as a string.
  file(WRITE ${dir}/version.c [[
#include <pthread.h>
#define TVX_TEXT(x) #x
#define TVX_NUMBER(x) TVX_TEXT(x)
const char tvx_winpthreads_release[] =
    "tvx-winpthreads[mingw-w64 " TVX_NUMBER(__MINGW64_VERSION_MAJOR) "."
    TVX_NUMBER(__MINGW64_VERSION_MINOR) "." TVX_NUMBER(__MINGW64_VERSION_BUGFIX)
    ", winpthreads " TVX_NUMBER(__WINPTHREADS_VERSION_MAJOR) "."
    TVX_NUMBER(__WINPTHREADS_VERSION_MINOR) "." TVX_NUMBER(__WINPTHREADS_VERSION_PATCHLEVEL) "]";
]])
  set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
  try_compile(compiled ${dir}/build ${dir}/version.c
    COPY_FILE ${dir}/version.a OUTPUT_VARIABLE output)
  set(found "")
  if(compiled)
    file(STRINGS ${dir}/version.a found REGEX "tvx-winpthreads\\[[^]]*\\]")
    string(REGEX REPLACE ".*tvx-winpthreads\\[([^]]*)\\].*" "\\1" found "${found}")
  endif()
  if(NOT found)
    message(FATAL_ERROR "winpthreads' pthread.h does not state its release:\n${output}")
  endif()
  if(NOT found STREQUAL TVX_WINPTHREADS_CHECKED)
    message(FATAL_ERROR
      "The DLL's unload calls winpthreads' internals, checked against ${TVX_WINPTHREADS_CHECKED}; "
      "the compiler's headers are those of ${found}. Read that release's thread.c "
      "(__xl_f, __dyn_tls_pthread and the TLS index of pthread_self) before naming it "
      "in cmake/Winpthreads.cmake.")
  endif()
  message(STATUS "winpthreads: ${found}, the release the DLL's unload was checked against")
endfunction()
