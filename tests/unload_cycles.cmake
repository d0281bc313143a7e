# A host that loads and frees the DLL again and again, with a session in
# every cycle and one left open at every seventh unload: its memory and TLS
# indexes come back (packaging/windows/unload_cycles.c), the sessions closed.
#   cmake -DPROGRAM= -DDLL= -DSQLITE3= -DSCHEMA= -DDIR= -DCYCLES=
#         -DEMULATOR=<command, | between words> [-DPREFIX=Z:] -P unload_cycles.cmake
string(REPLACE "|" ";" emulator "${EMULATOR}")
file(REMOVE_RECURSE "${DIR}")
file(MAKE_DIRECTORY "${DIR}")
execute_process(COMMAND ${SQLITE3} -bail "${DIR}/unload.db" INPUT_FILE "${SCHEMA}"
                RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the schema does not load (${rc})")
endif()
execute_process(COMMAND ${emulator} "${PROGRAM}" "${PREFIX}${DLL}" "${PREFIX}${DIR}/unload.db"
                        ${CYCLES} session
                RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
string(STRIP "${err}" err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${CYCLES} load and free cycles with sessions failed (${rc}): ${err}")
endif()
message(STATUS "${CYCLES} load and free cycles with sessions: ${err}")
