# The imports that the DLL's link wraps, and the symbols that
# src/platform/tls_indexes_win32.cpp defines and calls for them, made from one
# list so that the two cannot disagree: each import's pointer as --wrap takes
# it (32 bits: stdcall, named with the bytes of its arguments), and the
# symbols with the architecture's leading underscore; also winpthreads' TLS
# callback, which that file calls.
#   tvx_wrapped_imports(POINTER_SIZE LINK_OPTIONS_VAR DEFINITIONS_VAR)
# TVX_WRAPPED_IMPORTS is the list: each import with the bytes of its
# arguments.
# As a script it prints the definitions on standard output, one a line
# (scripts/lint.sh):
#   cmake -DPOINTER_SIZE=4|8 -P cmake/WrappedImports.cmake
set(TVX_WRAPPED_IMPORTS TlsAlloc:0 TlsFree:4)

function(tvx_wrapped_imports pointer_size options_var definitions_var)
  if(pointer_size EQUAL 4)
    set(leading "_")
  elseif(pointer_size EQUAL 8)
    set(leading "")
  else()
    message(FATAL_ERROR "pointer size ${pointer_size}: 4 or 8")
  endif()
  set(options "")
  set(definitions "TVX_THREAD_LIBRARY_CALLBACK=\"${leading}__xl_f\"")
  foreach(import IN LISTS TVX_WRAPPED_IMPORTS)
    string(REPLACE ":" ";" import "${import}")
    list(GET import 0 name)
    list(GET import 1 argument_bytes)
    if(pointer_size EQUAL 4)
      set(pointer "_imp__${name}@${argument_bytes}")
    else()
      set(pointer "__imp_${name}")
    endif()
    string(TOUPPER "${name}" macro)
    list(APPEND options "LINKER:--wrap=${pointer}")
    list(APPEND definitions
      "TVX_REAL_${macro}=\"${leading}__real_${pointer}\""
      "TVX_WRAPPED_${macro}=\"${leading}__wrap_${pointer}\"")
  endforeach()
  set(${options_var} "${options}" PARENT_SCOPE)
  set(${definitions_var} "${definitions}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  tvx_wrapped_imports("${POINTER_SIZE}" options definitions)
  foreach(definition IN LISTS definitions)
    execute_process(COMMAND "${CMAKE_COMMAND}" -E echo "${definition}")
  endforeach()
endif()
