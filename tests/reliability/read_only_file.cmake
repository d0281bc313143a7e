# A database that cannot be written for good meets the DLL: the driver's
# "readonly" command makes it and gives it the read-only attribute, this
# script makes it immutable (Wine's root writes a read-only file as any
# file, where Windows refuses), and the driver checks that the write is
# refused at once and the file still reads.
#   cmake -DDRIVER= -DEMULATOR=<command, | between words> -DDIR= [-DPREFIX=Z:]
#         -P read_only_file.cmake
string(REPLACE "|" ";" emulator "${EMULATOR}")
file(REMOVE_RECURSE "${DIR}")
file(MAKE_DIRECTORY "${DIR}")
execute_process(COMMAND ${emulator} ${DRIVER} readonly "${PREFIX}${DIR}" make RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the driver could not make ${DIR}/readonly.db (${rc})")
endif()
execute_process(COMMAND chattr +i "${DIR}/readonly.db" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  # Reported as skipped, not passed (the test's SKIP_REGULAR_EXPRESSION).
  message(FATAL_ERROR "SKIP: chattr +i is not available here")
endif()
execute_process(COMMAND ${emulator} ${DRIVER} readonly "${PREFIX}${DIR}" check RESULT_VARIABLE rc)
execute_process(COMMAND chattr -i "${DIR}/readonly.db")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the read-only file was not refused as before (${rc})")
endif()
