# SQLite compiled into the library from the amalgamation that
# scripts/build-sqlite-amalgamation.sh makes from Debian's source package,
# with the compile-time options of Debian's own build.
set(TVX_SQLITE_AMALGAMATION_DIR "${PROJECT_SOURCE_DIR}/third_party/sqlite-amalgamation"
    CACHE PATH "Directory with sqlite3.c, sqlite3.h and compile-options.txt")
set(_dir "${TVX_SQLITE_AMALGAMATION_DIR}")
foreach(file sqlite3.c sqlite3.h compile-options.txt)
  if(NOT EXISTS "${_dir}/${file}")
    message(FATAL_ERROR "${_dir}/${file} is missing: run scripts/build-sqlite-amalgamation.sh")
  endif()
endforeach()
file(STRINGS "${_dir}/compile-options.txt" _options)
file(READ "${_dir}/DEBIAN_VERSION" _version)
string(STRIP "${_version}" _version)
message(STATUS "SQLite from the amalgamation of Debian's sqlite3 ${_version}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  "${_dir}/compile-options.txt" "${_dir}/DEBIAN_VERSION")

add_library(tvx_sqlite3 STATIC "${_dir}/sqlite3.c")
target_include_directories(tvx_sqlite3 SYSTEM PUBLIC "${_dir}")
target_compile_definitions(tvx_sqlite3 PRIVATE ${_options})
# Upstream code: its warnings are not ours to fix.
target_compile_options(tvx_sqlite3 PRIVATE $<IF:$<C_COMPILER_ID:MSVC>,/w,-w>)
add_library(SQLite::SQLite3 ALIAS tvx_sqlite3)
