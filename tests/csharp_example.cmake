# Compiles the C# example of docs/windows.md, as the page shows it, with
# Mono's mcs and runs it against the Linux shared library: its P/Invoke
# signatures, its UTF-8 paths and texts, and its size-query loop.
#   cmake -DLIBRARY=<libtolvexstore.so> -DWORK_DIR=<scratch> [-DMCS=] [-DMONO=]
#         [-DSQLITE3=] -P csharp_example.cmake
# The database sits under a folder with Cyrillic and accented letters, and
# its MIME types, some non-ASCII, make a text longer than TVX_OUTPUT_LIMIT,
# so the example must ask for the length and call again.
get_filename_component(source_dir "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
list(APPEND CMAKE_MODULE_PATH ${source_dir}/cmake)
include(Run)
# Mono's tools come with scripts/install-deps.sh --csharp.
foreach(tool MCS MONO SQLITE3)
  if(NOT ${tool})
    string(TOLOWER ${tool} ${tool})
  endif()
endforeach()
find_programs(MCS MONO SQLITE3)
if(NOT EXISTS "${LIBRARY}" OR NOT WORK_DIR)
  message(FATAL_ERROR "LIBRARY (the built libtolvexstore.so) and WORK_DIR are needed")
endif()
get_filename_component(LIBRARY "${LIBRARY}" ABSOLUTE)
get_filename_component(WORK_DIR "${WORK_DIR}" ABSOLUTE)

# The one csharp block of the page, byte for byte.
file(READ ${source_dir}/docs/windows.md page)
set(fence "```csharp\n")
string(FIND "${page}" "${fence}" begin)
if(begin LESS 0)
  message(FATAL_ERROR "docs/windows.md has no csharp block")
endif()
string(LENGTH "${fence}" n)
math(EXPR begin "${begin} + ${n}")
string(SUBSTRING "${page}" ${begin} -1 rest)
string(FIND "${rest}" "\n```\n" end)
string(SUBSTRING "${rest}" 0 ${end} program)
string(FIND "${rest}" "${fence}" another)
if(another GREATER_EQUAL 0)
  message(FATAL_ERROR "docs/windows.md has more than one csharp block")
endif()

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
file(WRITE ${WORK_DIR}/Store.cs "${program}\n")
run(${MCS} -warnaserror -out:${WORK_DIR}/Store.exe ${WORK_DIR}/Store.cs)
# Mono maps the Windows name of the library to the Linux file.
get_filename_component(library_name "${LIBRARY}" NAME)
file(WRITE ${WORK_DIR}/Store.exe.config
"<configuration>\n  <dllmap dll=\"tolvexstore.dll\" target=\"${LIBRARY}\"/>\n</configuration>\n")

set(folder "${WORK_DIR}/Жанна José")
set(db "${folder}/client.db")
file(MAKE_DIRECTORY "${folder}")
set(rows "")
foreach(i RANGE 1 400)
  string(APPEND rows "('ext${i}', 'application/x-тип-${i}'),")
endforeach()
string(APPEND rows "('café', 'text/x-ünïcödé')")
file(READ ${source_dir}/schema/tolvexstore.sql schema)
file(WRITE ${WORK_DIR}/setup.sql "${schema}\nINSERT INTO MimeTypes VALUES ${rows};\n")
execute_process(COMMAND ${SQLITE3} -bail "${db}" INPUT_FILE ${WORK_DIR}/setup.sql
                RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cannot make ${db}")
endif()
run(${SQLITE3} "${db}" "SELECT sum(length(CAST(FileType AS BLOB)) + length(CAST(MimeType AS BLOB)) + 2) FROM MimeTypes")
string(STRIP "${out}" out)
if(NOT out GREATER 10000)
  message(FATAL_ERROR "the MIME types (${out} bytes) fit the first buffer: no size query")
endif()

run(${CMAKE_COMMAND} -E env LC_ALL=C.UTF-8 ${MONO} ${WORK_DIR}/Store.exe "${db}")
set(printed "${out}")
# The trace lines of the library share standard output; the example's own
# lines are the property and the rows, which hold tabs.
string(REGEX MATCHALL "[^\n]*\t[^\n]*\n" rows_printed "${printed}")
string(JOIN "" rows_printed ${rows_printed})
run(${SQLITE3} -separator "\t" "${db}" "SELECT * FROM MimeTypes")
if(NOT printed MATCHES "(^|\n)theme = dark\n" OR NOT rows_printed STREQUAL out)
  message(FATAL_ERROR "the example printed\n${printed}\nnot the property and the rows\n${out}")
endif()
# The two writes shared the session's connection, closed once: four closes
# in all with the read of the property and the two calls of the size query.
string(REGEX MATCHALL "CDbSQLite destructor\\." closes "${printed}")
list(LENGTH closes closes)
if(NOT closes EQUAL 4)
  message(FATAL_ERROR "${closes} connections closed, not 4: the writes were not in one session")
endif()
# The properties went to the file of that name, in one batch, and no other
# file was made but its rollback journal, which a writing connection keeps
# and empties.
run(${SQLITE3} "${db}" "SELECT Name || '=' || Value FROM AppProperties ORDER BY rowid")
file(GLOB made RELATIVE "${WORK_DIR}" "${WORK_DIR}/*" "${folder}/*")
list(SORT made)
set(expected Store.cs Store.exe Store.exe.config setup.sql "Жанна José" "Жанна José/client.db"
             "Жанна José/client.db-journal")
file(SIZE "${db}-journal" journal_size)
if(NOT out STREQUAL "theme=dark\nlanguage=en\n" OR NOT made STREQUAL expected
   OR NOT journal_size EQUAL 0)
  message(FATAL_ERROR "the properties are not in ${db} alone: ${out}; the files are ${made}")
endif()
# Its notice handler: on a file without AppProperties the write fails, and
# the statement notice reaches the handler (not the library's own line); the
# batch is rolled back and the session closed.
set(bare "${folder}/bare.db")
execute_process(COMMAND ${SQLITE3} "${bare}" "CREATE TABLE Other (X)" RESULT_VARIABLE rc)
execute_process(COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C.UTF-8 ${MONO} ${WORK_DIR}/Store.exe "${bare}"
                RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
set(notice "notice 1 (CSqlStatement::Execute ): SQLITE_MISUSE CSqlStatement::Execute  SQL: INSERT INTO AppProperties")
string(FIND "${err}" "${notice}" at)
if(rc EQUAL 0 OR at LESS 0 OR err MATCHES "(^|\n)CSqlStatement::Execute : ")
  message(FATAL_ERROR "the example's notice handler did not take the notice (${rc}):\n${err}")
endif()
message(STATUS "the C# example of docs/windows.md: every check held")
