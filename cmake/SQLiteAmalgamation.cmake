# SQLite compiled into the library from the amalgamation that
# scripts/build-sqlite-amalgamation.sh makes from Debian's source package.
# The Windows DLLs always link it; the Linux build with TVX_SQLITE=bundled.
set(TVX_SQLITE_AMALGAMATION_DIR "${PROJECT_SOURCE_DIR}/third_party/sqlite-amalgamation"
    CACHE PATH "Directory with sqlite3.c, sqlite3.h and compile-options.txt")
# debian: exactly the options of Debian's own build, for comparing the two.
set(TVX_SQLITE_OPTIONS "library" CACHE STRING
    "Compile-time options of the bundled SQLite: library (Debian's, changed as listed in cmake/SQLiteAmalgamation.cmake) or debian")
set_property(CACHE TVX_SQLITE_OPTIONS PROPERTY STRINGS library debian)
set(_dir "${TVX_SQLITE_AMALGAMATION_DIR}")
foreach(file sqlite3.c sqlite3.h compile-options.txt)
  if(NOT EXISTS "${_dir}/${file}")
    message(FATAL_ERROR "${_dir}/${file} is missing: run scripts/build-sqlite-amalgamation.sh")
  endif()
endforeach()
file(STRINGS "${_dir}/compile-options.txt" _options)
file(READ "${_dir}/DEBIAN_VERSION" _version)
string(STRIP "${_version}" _version)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  "${_dir}/compile-options.txt" "${_dir}/DEBIAN_VERSION")

# Debian's options, which the Linux build's engine has, changed only where
# no answer of an export changes, no statement or file of a host is
# refused, and nothing of the library or its tool needs what goes.
#
# Dropped from Debian's:
#   SQLITE_OMIT_LOOKASIDE=1         lookaside is the allocator that makes
#                                   parsing cheap, and every call parses the
#                                   whole schema
#   SQLITE_ENABLE_FTS3_TOKENIZER=1  the two-argument fts3_tokenizer(), a
#                                   hazard SQLite leaves off; the FTS3 tables
#                                   of a file work without it
#   SQLITE_ENABLE_LOAD_EXTENSION    nothing loads an extension: omitted below
#   SQLITE_ENABLE_UNLOCK_NOTIFY     serves only connections sharing a cache,
#                                   which is omitted below
#   SQLITE_ENABLE_COLUMN_METADATA   the column origin calls, which nothing
#                                   calls; it excludes SQLITE_OMIT_DECLTYPE
# Added, from SQLite's recommended options:
#   SQLITE_DEFAULT_MEMSTATUS=0      no memory statistics, so no global lock
#                                   around every allocation
#   SQLITE_OMIT_DECLTYPE            no declared types kept for
#                                   sqlite3_column_decltype, which nothing
#                                   calls; affinity is unchanged
#   SQLITE_OMIT_DEPRECATED          the deprecated calls and pragmas, which
#                                   no statement of the library uses
#   SQLITE_OMIT_SHARED_CACHE        no connection shares a cache
#   SQLITE_OMIT_LOAD_EXTENSION      see above
#   SQLITE_USE_ALLOCA               scratch space on the stack
# Kept from Debian's, all of them behaviour: SQLITE_SECURE_DELETE (deleted
# content overwritten), FTS3 with its parenthesis syntax, RTREE, SOUNDEX,
# DBSTAT_VTAB, STMTVTAB, JSON1, ALLOW_ROWID_IN_VIEW, UPDATE_DELETE_LIMIT,
# LIKE_DOESNT_MATCH_BLOBS, USE_URI, the SESSION and PREUPDATE_HOOK calls,
# THREADSAFE=1, MAX_SCHEMA_RETRY=25, MAX_VARIABLE_NUMBER=250000.
# Of the recommended options, not taken:
#   SQLITE_DQS=0                    refuses double-quoted strings, which a
#                                   host's schema may hold
#   SQLITE_THREADSAFE=0             a host may call from several threads
#   SQLITE_DEFAULT_WAL_SYNCHRONOUS=1  a commit in WAL mode would not be
#                                   synced: a power loss would undo it
#   SQLITE_MAX_EXPR_DEPTH=0         without the limit a deeply nested
#                                   expression in a hostile file's schema
#                                   runs the parser's recursion off the stack
#   SQLITE_OMIT_PROGRESS_CALLBACK   the bound on runaway statements needs it
#   SQLITE_OMIT_AUTOINIT            every entry to the engine would have to
#                                   initialise it first, for next to nothing
#   SQLITE_OMIT_JSON                a host's schema may use the functions
# Not raised: SQLITE_WIN32_IOERR_RETRY and _DELAY (10 retries, 25 ms more
# each: about 1.4 s). Under Wine, raised to 69 (about 60 s), a rollback
# journal that another program held for 0.1 to 1 s made the write fail
# after 60.6 to 61.6 s instead of 1.5 to 2.5 s (the retried open is the
# read-only one, and each write to it is retried as long), a held database
# still failed its writes, and every access error (a file read-only for
# good) would take a minute. Holds are waited out above the engine instead
# (platform::HoldWaitingVfs; docs/reliability.md).
set(_dropped
  SQLITE_OMIT_LOOKASIDE=1
  SQLITE_ENABLE_FTS3_TOKENIZER=1
  SQLITE_ENABLE_LOAD_EXTENSION
  SQLITE_ENABLE_UNLOCK_NOTIFY
  SQLITE_ENABLE_COLUMN_METADATA)
set(_added
  SQLITE_DEFAULT_MEMSTATUS=0
  SQLITE_OMIT_DECLTYPE
  SQLITE_OMIT_DEPRECATED
  SQLITE_OMIT_SHARED_CACHE
  SQLITE_OMIT_LOAD_EXTENSION
  SQLITE_USE_ALLOCA)
if(TVX_SQLITE_OPTIONS STREQUAL "library")
  foreach(option IN LISTS _dropped)
    if(NOT option IN_LIST _options)
      message(FATAL_ERROR "Debian's options no longer hold ${option}: review the list above")
    endif()
  endforeach()
  list(REMOVE_ITEM _options ${_dropped})
  list(APPEND _options ${_added})
elseif(NOT TVX_SQLITE_OPTIONS STREQUAL "debian")
  message(FATAL_ERROR "TVX_SQLITE_OPTIONS is library or debian, not ${TVX_SQLITE_OPTIONS}")
endif()
message(STATUS "SQLite from the amalgamation of Debian's sqlite3 ${_version}, ${TVX_SQLITE_OPTIONS} options")
# The options the engine is built with, one a line, for whoever documents it.
list(JOIN _options "\n" _lines)
file(CONFIGURE OUTPUT "${CMAKE_BINARY_DIR}/sqlite-compile-options.txt" CONTENT "${_lines}\n")

add_library(tvx_sqlite3 STATIC "${_dir}/sqlite3.c")
target_include_directories(tvx_sqlite3 SYSTEM PUBLIC "${_dir}")
target_compile_definitions(tvx_sqlite3 PRIVATE ${_options})
# Upstream code: its warnings are not ours to fix.
target_compile_options(tvx_sqlite3 PRIVATE $<IF:$<C_COMPILER_ID:MSVC>,/w,-w>)
if(NOT WIN32)
  # What Debian's configure finds on Linux, so that the engine waits for a
  # busy file in milliseconds, not seconds (usleep), syncs data as the
  # system's does (fdatasync), resolves links in a path the same way
  # (readlink, lstat) and reads the local time thread-safely.
  target_compile_definitions(tvx_sqlite3 PRIVATE
    HAVE_USLEEP=1 HAVE_FDATASYNC=1 HAVE_LOCALTIME_R=1 HAVE_READLINK=1 HAVE_LSTAT=1
    HAVE_FCHOWN=1 HAVE_POSIX_FALLOCATE=1 HAVE_STRCHRNUL=1 HAVE_MALLOC_H=1
    HAVE_MALLOC_USABLE_SIZE=1 HAVE_ISNAN=1)
  find_package(Threads REQUIRED)
  target_link_libraries(tvx_sqlite3 PUBLIC Threads::Threads ${CMAKE_DL_LIBS} m)
endif()
add_library(SQLite::SQLite3 ALIAS tvx_sqlite3)
