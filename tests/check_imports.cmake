# Fails unless a PE file imports from Windows' own DLLs only, so that it runs
# without any compiler runtime installed beside it. ALSO names the further
# DLLs a program may import (the tool: bcrypt.dll, shell32.dll and the DLL).
# FUNCTIONS names functions that it must import: those its link wraps, whose
# real pointer lld leaves null, without a word, when no code of the link
# names the import itself.
#   cmake -DOBJDUMP=... -DLIBRARY=... [-DALSO=a.dll,b.dll] [-DFUNCTIONS=f,g] -P check_imports.cmake
string(REPLACE "," ";" also "${ALSO}")
set(system_dlls kernel32.dll user32.dll msvcrt.dll advapi32.dll ${also})
execute_process(COMMAND "${OBJDUMP}" -p "${LIBRARY}" OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "objdump failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "DLL Name: [^\n]+" entries "${out}")
set(imports "")
foreach(entry IN LISTS entries)
  string(REGEX REPLACE "^DLL Name: " "" dll "${entry}")
  string(STRIP "${dll}" dll)
  string(TOLOWER "${dll}" dll)
  list(APPEND imports "${dll}")
endforeach()
if(NOT imports)
  message(FATAL_ERROR "no imports found in ${LIBRARY}")
endif()
set(foreign ${imports})
list(REMOVE_ITEM foreign ${system_dlls})
if(foreign)
  message(FATAL_ERROR "${LIBRARY} imports from ${foreign}")
endif()
string(REPLACE "," ";" functions "${FUNCTIONS}")
foreach(function IN LISTS functions)
  if(NOT out MATCHES "[ \t]${function}\n")
    message(FATAL_ERROR "${LIBRARY} does not import ${function}, which its link wraps")
  endif()
endforeach()
message(STATUS "imports only ${imports}")
