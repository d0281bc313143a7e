# run(COMMAND...): runs a command of a test script and stops the script with
# the command, its output and its errors when it fails; the output and the
# errors are left in `out` and `err`.
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    string(REPLACE ";" " " command "${ARGN}")
    message(FATAL_ERROR "failed (${rc}): ${command}\n${out}\n${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
  set(err "${err}" PARENT_SCOPE)
endfunction()

# find_programs(VAR...): each VAR holds a program's name or path; it is set
# to the program's full path, and the script stops when one is missing.
function(find_programs)
  foreach(var IN LISTS ARGN)
    find_program(${var}_PATH NAMES "${${var}}" NO_CACHE)
    if(NOT ${var}_PATH)
      message(FATAL_ERROR "${var} '${${var}}' is not installed")
    endif()
    set(${var} "${${var}_PATH}" PARENT_SCOPE)
  endforeach()
endfunction()
