# Runs Doxygen on copies of its inputs in a temporary directory whose path is
# ASCII: Doxygen 1.9.4 adds directory pages (and names them on every page)
# when an input's path holds a non-ASCII letter, so the reference would
# depend on where the checkout is.
#   cmake -DDOXYGEN= -DDOXYFILE= -DSOURCE_DIR= -P api_docs.cmake
set(tmp "/tmp")
if(DEFINED ENV{TMPDIR} AND "$ENV{TMPDIR}" MATCHES "^[ -~]+$")
  set(tmp "$ENV{TMPDIR}")
endif()
string(RANDOM LENGTH 12 suffix)
set(work "${tmp}/tvx-doxygen-${suffix}")
foreach(input include/tolvexstore.h docs/api/mainpage.md)
  get_filename_component(dir "${input}" DIRECTORY)
  file(COPY "${SOURCE_DIR}/${input}" DESTINATION "${work}/${dir}")
endforeach()
execute_process(COMMAND "${DOXYGEN}" "${DOXYFILE}" WORKING_DIRECTORY "${work}" RESULT_VARIABLE rc)
file(REMOVE_RECURSE "${work}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "doxygen failed (${rc})")
endif()
