# The symbols of a shipped binary, read as a Windows debugger reads them: the
# CodeView record of the stripped binary names its PDB and carries the PDB's
# signature and age; through that PDB alone, llvm-symbolizer turns
#  - for the DLL, the address of each export into that export's function in a
#    file under src/, and an address inside the query routine into its file
#    and a line of it;
#  - for the exe, the addresses of its entry and of a few commands' functions
#    into those functions and lines of their definitions under tools/.
# Without the PDB, the binary resolves nothing.
#   check_pdb_symbols(DLL PDB WORK_DIR)
#   check_exe_pdb_symbols(EXE PDB WORK_DIR)
# Needs SOURCE_DIR, OBJDUMP, LLVM_READOBJ, LLVM_PDBUTIL, LLVM_SYMBOLIZER,
# LLVM_CXXFILT and run().
cmake_policy(VERSION 3.25)

# Copies BINARY and PDB into WORK_DIR/symbols and checks that the copy is
# stripped and that its record names that PDB. Leaves the copies' paths in
# `binary` and `pdb`, the binary's headers (with its exports) in `headers`
# and its image base in `base`.
function(pdb_record binary pdb work_dir)
  set(dir ${work_dir}/symbols)
  file(REMOVE_RECURSE ${dir})
  file(MAKE_DIRECTORY ${dir})
  file(COPY ${binary} ${pdb} DESTINATION ${dir})
  get_filename_component(binary_name ${binary} NAME)
  get_filename_component(pdb_name ${pdb} NAME)
  set(binary ${dir}/${binary_name})
  set(pdb ${dir}/${pdb_name})

  # The record: the PDB by its name alone, and the PDB's GUID and age.
  run(${LLVM_READOBJ} --coff-debug-directory --file-headers --coff-exports ${binary})
  set(headers "${out}")
  if(NOT headers MATCHES "PDBSignature: 0x53445352\n *PDBGUID: \\(([0-9A-F ]+)\\)\n *PDBAge: ([0-9]+)\n *PDBFileName: ([^\n]*)\n")
    message(FATAL_ERROR "${binary} has no CodeView (RSDS) record\n${headers}")
  endif()
  set(guid_bytes "${CMAKE_MATCH_1}")
  set(age "${CMAKE_MATCH_2}")
  set(named "${CMAKE_MATCH_3}")
  if(NOT named STREQUAL pdb_name)
    message(FATAL_ERROR "${binary} names its PDB '${named}', not '${pdb_name}'")
  endif()
  # The GUID's first three fields are little-endian in the record.
  string(REPLACE " " ";" b "${guid_bytes}")
  set(g "")
  foreach(i 3 2 1 0 - 5 4 - 7 6 - 8 9 - 10 11 12 13 14 15)
    if(i STREQUAL "-")
      string(APPEND g "-")
    else()
      list(GET b ${i} byte)
      string(APPEND g "${byte}")
    endif()
  endforeach()
  run(${LLVM_PDBUTIL} dump --summary ${pdb})
  if(NOT out MATCHES "\n *Age: ${age}\n *GUID: {${g}}\n")
    message(FATAL_ERROR "${pdb} is not the PDB of ${binary} (GUID {${g}}, age ${age})\n${out}")
  endif()
  run(${OBJDUMP} -h ${binary})
  if(out MATCHES " \\.debug_")
    message(FATAL_ERROR "${binary} is not stripped\n${out}")
  endif()
  if(NOT headers MATCHES "ImageBase: (0x[0-9A-Fa-f]+)")
    message(FATAL_ERROR "no image base in\n${headers}")
  endif()
  set(base ${CMAKE_MATCH_1} PARENT_SCOPE)
  set(headers "${headers}" PARENT_SCOPE)
  set(binary ${binary} PARENT_SCOPE)
  set(pdb ${pdb} PARENT_SCOPE)
endfunction()

# The address in the image at BASE of the function whose public symbol in
# PDB matches SYMBOL (a regex of the mangled name), plus OFFSET bytes.
function(pdb_function_address pdb base symbol offset out_var)
  run(${LLVM_PDBUTIL} dump --publics --section-headers ${pdb})
  if(NOT out MATCHES "`${symbol}`\n *flags = function, addr = ([0-9]+):([0-9]+)")
    message(FATAL_ERROR "${pdb} has no public function ${symbol}")
  endif()
  set(section ${CMAKE_MATCH_1})
  set(at ${CMAKE_MATCH_2})
  math(EXPR section "${section}")
  string(REGEX MATCHALL "SECTION HEADER #[0-9]+\n[^\n]*\n[^\n]*\n *[0-9A-Fa-f]+ virtual address" sections "${out}")
  math(EXPR index "${section} - 1")
  list(GET sections ${index} header)
  string(REGEX MATCH "([0-9A-Fa-f]+) virtual address" _ "${header}")
  math(EXPR address "${base} + 0x${CMAKE_MATCH_1} + ${at} + ${offset}" OUTPUT_FORMAT HEXADECIMAL)
  set(${out_var} ${address} PARENT_SCOPE)
endfunction()

# The lines of FILE that hold the definition starting at the line that
# matches REGEX: from that line to the next "}" alone on a line.
function(definition_lines file regex first_var last_var)
  file(STRINGS ${file} lines)
  set(first 0)
  set(last 0)
  set(n 0)
  foreach(line IN LISTS lines)
    math(EXPR n "${n} + 1")
    if(NOT first AND line MATCHES "${regex}")
      set(first ${n})
    elseif(first AND line STREQUAL "}")
      set(last ${n})
      break()
    endif()
  endforeach()
  if(NOT last)
    message(FATAL_ERROR "no definition matching ${regex} in ${file}")
  endif()
  set(${first_var} ${first} PARENT_SCOPE)
  set(${last_var} ${last} PARENT_SCOPE)
endfunction()

# Source paths may be absolute, relative, or under the fixed root of a
# reproducible build (WindowsDebugInfo.cmake). A regex of a file in FOLDER.
function(source_path_regex folder out_var)
  string(REPLACE "/" "\\\\" windows_folder "${folder}")
  set(${out_var} "((${SOURCE_DIR}/)?${folder}/|C:\\\\tolvexstore\\\\${windows_folder}\\\\)" PARENT_SCOPE)
endfunction()

# The frames of ADDRESS... in BINARY, in `out`, names demangled: LLVM 14's
# symbolizer leaves a 32-bit C++ name mangled, since it carries one more
# leading underscore than the symbolizer's demangler looks for.
function(symbolize binary)
  execute_process(COMMAND ${LLVM_SYMBOLIZER} --obj=${binary} --no-inlines ${ARGN}
                  COMMAND ${LLVM_CXXFILT}
                  RESULTS_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc STREQUAL "0;0")
    message(FATAL_ERROR "llvm-symbolizer | llvm-cxxfilt failed (${rc}) on ${binary}\n${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

# Without its PDB, BINARY turns ADDRESS into nothing.
function(check_unresolved binary pdb address)
  file(REMOVE ${pdb})
  execute_process(COMMAND ${LLVM_SYMBOLIZER} --obj=${binary} ${address} OUTPUT_VARIABLE out ERROR_QUIET)
  if(NOT out MATCHES "^\\?\\?\n")
    message(FATAL_ERROR "without its PDB, ${binary} still resolves ${address}\n${out}")
  endif()
endfunction()

function(check_pdb_symbols dll pdb work_dir)
  pdb_record(${dll} ${pdb} ${work_dir})
  set(dll ${binary})
  get_filename_component(dll_name ${dll} NAME)
  get_filename_component(pdb_name ${pdb} NAME)

  # Every export by its address in the export table.
  string(REGEX MATCHALL "Name: [A-Za-z0-9_]+\n *RVA: 0x[0-9A-Fa-f]+" exports "${headers}")
  file(STRINGS ${SOURCE_DIR}/src/exports.list listed REGEX "^[A-Za-z]")
  list(LENGTH listed expected_count)
  list(LENGTH exports count)
  if(NOT count EQUAL expected_count)
    message(FATAL_ERROR "${dll} exports ${count} functions, not ${expected_count}")
  endif()
  set(names "")
  set(addresses "")
  foreach(e IN LISTS exports)
    string(REGEX REPLACE "Name: ([A-Za-z0-9_]+)\n *RVA: (0x[0-9A-Fa-f]+)" "\\1;\\2" e "${e}")
    list(GET e 0 name)
    list(GET e 1 rva)
    math(EXPR address "${base} + ${rva}" OUTPUT_FORMAT HEXADECIMAL)
    list(APPEND names ${name})
    list(APPEND addresses ${address})
  endforeach()
  # No source file outside src/ defines an export.
  source_path_regex(src src)
  set(src "^${src}[^\n]+\\.cpp:[1-9][0-9]*:[0-9]+$")
  symbolize(${dll} ${addresses})
  string(REGEX REPLACE "\n\n+" ";" frames "${out}")
  set(i 0)
  foreach(name IN LISTS names)
    list(GET frames ${i} frame)
    list(GET addresses ${i} address)
    string(REPLACE "\n" ";" frame "${frame}")
    list(GET frame 0 function)
    list(GET frame 1 location)
    if(NOT function STREQUAL name OR NOT location MATCHES "${src}")
      message(FATAL_ERROR "${address}, the export ${name}, reads as ${function} at ${location}")
    endif()
    math(EXPR i "${i} + 1")
  endforeach()

  # Inside a shared routine: the query routine, 16 bytes in. The line lies
  # within its definition.
  pdb_function_address(${pdb} ${base} "_*ZN3tvx11QueryToText[^`]*" 16 address)
  symbolize(${dll} ${address})
  definition_lines(${SOURCE_DIR}/src/core/query.cpp "^std::string QueryToText\\(" first last)
  source_path_regex(src/core core)
  if(NOT out MATCHES "tvx::QueryToText[^\n]*\n${core}query\\.cpp:([0-9]+):"
     OR CMAKE_MATCH_3 LESS first OR CMAKE_MATCH_3 GREATER last)
    message(FATAL_ERROR "${address}, inside tvx::QueryToText (src/core/query.cpp:${first}-${last}), "
                        "reads as\n${out}")
  endif()
  set(query_line ${CMAKE_MATCH_3})

  check_unresolved(${dll} ${pdb} ${address})
  message(STATUS "${dll_name}: ${count} exports and src/core/query.cpp:${query_line} through ${pdb_name}")
endfunction()

# The exe's functions by the addresses its PDB gives them: the entry, the
# Windows command line, and two commands. Each reads as its name and a line
# of its definition.
function(check_exe_pdb_symbols exe pdb work_dir)
  pdb_record(${exe} ${pdb} ${work_dir})
  set(exe ${binary})
  get_filename_component(exe_name ${exe} NAME)
  get_filename_component(pdb_name ${pdb} NAME)
  # symbol regex | name as printed | file | first line of the definition
  # (a 32-bit C name carries a leading underscore; ___main is mingw's)
  set(functions
    "_?main|main|main.cpp|^int main\\("
    "_*ZN7tvxtool8platform9Arguments[^`]*|tvxtool::platform::Arguments\\[abi:cxx11\\]\\(|platform_win32.cpp|^std::vector<std::string> Arguments\\("
    "_*ZN7tvxtool15UpgradeDatabase[^`]*|tvxtool::UpgradeDatabase\\(|upgrade.cpp|^ExitCode UpgradeDatabase\\("
    "_*ZN7tvxtool11ShareFolder[^`]*|tvxtool::ShareFolder\\(|share.cpp|^ShareSummary ShareFolder\\(")
  source_path_regex(tools tools)
  set(read "")
  foreach(f IN LISTS functions)
    string(REPLACE "|" ";" f "${f}")
    list(GET f 0 symbol)
    list(GET f 1 name)
    list(GET f 2 file)
    list(GET f 3 start)
    pdb_function_address(${pdb} ${base} "${symbol}" 0 address)
    symbolize(${exe} ${address})
    definition_lines(${SOURCE_DIR}/tools/${file} "${start}" first last)
    string(REPLACE "." "\\." file_regex "${file}")
    if(NOT out MATCHES "^${name}[^\n]*\n${tools}${file_regex}:([0-9]+):[0-9]+\n"
       OR CMAKE_MATCH_3 LESS first OR CMAKE_MATCH_3 GREATER last)
      message(FATAL_ERROR "${address}, the start of ${name} (tools/${file}:${first}-${last}), "
                          "reads as\n${out}")
    endif()
    list(APPEND read "tools/${file}:${CMAKE_MATCH_3}")
  endforeach()

  check_unresolved(${exe} ${pdb} ${address})
  string(REPLACE ";" ", " read "${read}")
  message(STATUS "${exe_name}: ${read} through ${pdb_name}")
endfunction()
