# Checks what a host's developers receive, then builds the consumer against
# it alone, once in MSVC mode (clang, lld-link, tolvexstore.lib) and once with
# MinGW (libtolvexstore.dll.a), and runs both under Wine; then loads and frees
# the DLL 400 times, then 400 with sessions (packaging/windows/unload_cycles.c).
#   cmake -DBUILD_DIR=<Windows build> -DFROM=install|archive [-DWORK_DIR=]
#         [-DWINEPREFIX=] [-DLINUX_TOOL=] -P consume_test.cmake
# FROM=install installs the build into a scratch tree; FROM=archive unpacks
# the build's CPack archive. Without WINEPREFIX a prefix is made in WORK_DIR.
# With LINUX_TOOL, the tree's tolvexstore.exe works on files in a folder named
# in Cyrillic and that tool reads each result back.
get_filename_component(BUILD_DIR ${BUILD_DIR} ABSOLUTE)
include(${BUILD_DIR}/windows-package-test.cmake)
list(APPEND CMAKE_MODULE_PATH ${SOURCE_DIR}/cmake)
include(WindowsArch)
include(Run)
tvx_windows_arch(${ARCH})
if(NOT WORK_DIR)
  set(WORK_DIR ${BUILD_DIR}/${FROM}-test)
endif()
get_filename_component(WORK_DIR ${WORK_DIR} ABSOLUTE)

set(tools OBJDUMP OBJCOPY MINGW_CC CLANG LLD_LINK SQLITE3)
if(PDB)
  list(APPEND tools LLVM_READOBJ LLVM_PDBUTIL LLVM_SYMBOLIZER LLVM_CXXFILT)
endif()
find_programs(${tools})

file(REMOVE_RECURSE ${WORK_DIR})
set(tree ${WORK_DIR}/tree)
if(FROM STREQUAL "install")
  run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${tree})
elseif(FROM STREQUAL "archive")
  if(NOT EXISTS ${ARCHIVE})
    message(FATAL_ERROR "no archive ${ARCHIVE}: run the release workflow first")
  endif()
  file(MAKE_DIRECTORY ${tree})
  run(${CMAKE_COMMAND} -E chdir ${tree} ${CMAKE_COMMAND} -E tar xf ${ARCHIVE})
else()
  message(FATAL_ERROR "FROM is install or archive")
endif()

file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${tree} ${tree}/*)
list(SORT files)
# The reference is Doxygen's many files: its pages are checked, not its list.
foreach(page docs/windows.md docs/api/index.html docs/api/tolvexstore_8h.html)
  if(NOT EXISTS ${tree}/${page})
    message(FATAL_ERROR "the tree lacks ${page}")
  endif()
endforeach()
file(READ ${tree}/docs/api/tolvexstore_8h.html reference)
file(STRINGS ${SOURCE_DIR}/src/exports.list exports REGEX "^[A-Za-z]")
foreach(name IN LISTS exports)
  if(NOT reference MATCHES ">${name}<")
    message(FATAL_ERROR "the API reference does not describe ${name}")
  endif()
endforeach()
list(FILTER files EXCLUDE REGEX "^docs/api/")
set(expected LICENSE README-windows.txt THIRD-PARTY-NOTICES.txt bin/tolvexstore.dll
    bin/tolvexstore.exe docs/windows.md include/tolvexstore.h
    lib/libtolvexstore.dll.a lib/tolvexstore.def lib/tolvexstore.lib
    share/tolvexstore/tolvexstore.sql)
if(PDB)
  list(APPEND expected bin/tolvexstore.exe.pdb bin/tolvexstore.pdb)
  list(SORT expected)
endif()
if(NOT files STREQUAL expected)
  message(FATAL_ERROR "the tree holds\n  ${files}\nnot\n  ${expected}")
endif()

# Windows' own line ends in the text a Windows user opens first.
# As bytes, one "xx " a byte: file(READ) of text drops every CR.
file(READ ${tree}/README-windows.txt readme HEX)
string(REGEX REPLACE "(..)" "\\1 " readme "${readme}")
string(REPLACE "0d 0a " "" unpaired "${readme}")
if(NOT readme MATCHES "0d 0a $" OR unpaired MATCHES "(^| )0[ad] ")
  message(FATAL_ERROR "README-windows.txt has a line that does not end in CR LF")
endif()

# The DLL as shipped: its names and imports, its version resource, no debug
# sections, and its PDB (clang) or a link to the debug file whose checksum
# matches (GCC).
set(dll ${tree}/bin/tolvexstore.dll)
run(${CMAKE_COMMAND} -DOBJDUMP=${OBJDUMP} -DLIBRARY=${dll} -DLIST=${SOURCE_DIR}/src/exports.list
    -P ${SOURCE_DIR}/tests/check_exports.cmake)
run(${CMAKE_COMMAND} -DOBJDUMP=${OBJDUMP} -DLIBRARY=${dll}
    -P ${SOURCE_DIR}/tests/check_imports.cmake)
# The tool: Windows' own DLLs and tolvexstore.dll, stripped alike.
set(exe ${tree}/bin/tolvexstore.exe)
run(${CMAKE_COMMAND} -DOBJDUMP=${OBJDUMP} -DLIBRARY=${exe} "-DALSO=${TOOL_IMPORTS}"
    -P ${SOURCE_DIR}/tests/check_imports.cmake)
run(${OBJDUMP} -h ${exe})
if(PDB)
  set(debug_link ".")
else()
  set(debug_link " \\.gnu_debuglink ")
endif()
if(out MATCHES " \\.debug_" OR NOT out MATCHES "${debug_link}")
  message(FATAL_ERROR "${exe}: expected no .debug_ sections\n${out}")
endif()
run(${OBJDUMP} -h ${dll})
if(out MATCHES " \\.debug_" OR NOT out MATCHES " \\.rsrc " OR NOT out MATCHES "${debug_link}")
  message(FATAL_ERROR "${dll}: expected .rsrc, no .debug_ sections\n${out}")
endif()
# The version resource: VS_FIXEDFILEINFO after its signature, and the texts.
function(le16 n out)
  math(EXPR n "${n}" OUTPUT_FORMAT HEXADECIMAL)
  string(REGEX REPLACE "^0x" "000" n "${n}")
  string(REGEX REPLACE "^.*(..)(..)$" "\\2\\1" n "${n}")
  set(${out} ${n} PARENT_SCOPE)
endfunction()
function(utf16 text out)
  string(HEX "${text}" hex)
  string(REGEX REPLACE "(..)" "\\100" hex "${hex}")
  set(${out} ${hex} PARENT_SCOPE)
endfunction()
string(REPLACE "." ";" parts ${VERSION})
list(GET parts 0 major)
list(GET parts 1 minor)
list(GET parts 2 patch)
le16(${major} major)
le16(${minor} minor)
le16(${patch} patch)
set(fixed_version ${minor}${major}0000${patch})
run(${OBJCOPY} -O binary -j .rsrc ${dll} ${WORK_DIR}/rsrc.bin)
file(READ ${WORK_DIR}/rsrc.bin rsrc HEX)
utf16(${VERSION} version_text)
utf16(tolvexstore.dll file_name)
utf16("${LEGAL_COPYRIGHT}" copyright)
string(FIND "${rsrc}" "bd04effe" at)
if(at GREATER_EQUAL 0)
  math(EXPR at "${at} + 16")
  string(SUBSTRING "${rsrc}" ${at} 32 found)
endif()
if(NOT found STREQUAL "${fixed_version}${fixed_version}" OR NOT rsrc MATCHES "${version_text}"
   OR NOT rsrc MATCHES "${file_name}" OR NOT rsrc MATCHES "${copyright}")
  message(FATAL_ERROR "${dll}: the version resource is not that of ${VERSION}")
endif()
# The size that docs/windows.md gives for the archive's DLL, before its
# signature: the DLL of the build, to within 2 %.
if(FROM STREQUAL "archive" AND PDB)
  file(READ ${tree}/docs/windows.md page)
  string(REGEX REPLACE "[ \n]+" " " page "${page}")
  if(NOT page MATCHES " ([0-9]+)\\.([0-9]+) MB \\(${ARCH}\\)")
    message(FATAL_ERROR "docs/windows.md gives no size for the ${ARCH} DLL")
  endif()
  set(stated "${CMAKE_MATCH_1}.${CMAKE_MATCH_2}")
  string(LENGTH "${CMAKE_MATCH_2}" decimals)
  string(REPEAT 0 ${decimals} zeros)
  math(EXPR stated_bytes "${CMAKE_MATCH_1}${CMAKE_MATCH_2} * 1000000 / 1${zeros}")
  file(SIZE ${BUILD_DIR}/bin/tolvexstore.dll size)
  math(EXPR permille "(${size} - ${stated_bytes}) * 1000 / ${stated_bytes}")
  if(permille GREATER 20 OR permille LESS -20)
    message(FATAL_ERROR "docs/windows.md says the ${ARCH} DLL is about ${stated} MB; "
                        "it is ${size} bytes")
  endif()
  message(STATUS "the ${ARCH} DLL: ${size} bytes, about ${stated} MB as docs/windows.md says")
endif()

set(run_dir ${WORK_DIR}/run)
file(MAKE_DIRECTORY ${run_dir})
if(PDB)
  include(${SOURCE_DIR}/packaging/windows/symbols_test.cmake)
  check_pdb_symbols(${dll} ${tree}/bin/tolvexstore.pdb ${WORK_DIR})
  check_exe_pdb_symbols(${exe} ${tree}/bin/tolvexstore.exe.pdb ${WORK_DIR})
  file(COPY ${dll} DESTINATION ${run_dir})
else()
  run(${OBJDUMP} -h ${DEBUG_FILE})
  if(NOT out MATCHES " \\.debug_info ")
    message(FATAL_ERROR "${DEBUG_FILE} holds no debug information")
  endif()
  file(COPY ${dll} ${DEBUG_FILE} DESTINATION ${run_dir})
  execute_process(COMMAND ${OBJDUMP} -Wk ${run_dir}/tolvexstore.dll
                  OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT out MATCHES "Found separate debug info file: [^\n]*tolvexstore\\.dll\\.debug\n" OR err)
    message(FATAL_ERROR "the debug link does not find its file\n${out}\n${err}")
  endif()
  file(REMOVE ${run_dir}/tolvexstore.dll.debug)
endif()

# The consumer: one source, two toolchains, nothing but the tree.
set(source ${SOURCE_DIR}/packaging/windows/consumer.c)
set(include ${tree}/include)
set(lib ${tree}/lib)
if(ARCH STREQUAL "win32")
  set(symbol_prefix _)
endif()
run(${CLANG} --target=${TVX_ARCH_MSVC_TARGET} -ffreestanding -fno-stack-protector
    -Wall -Wextra -I${include} -c ${source} -o ${WORK_DIR}/consumer.obj)
run(${LLD_LINK} /nologo /entry:consumer_main /subsystem:console /nodefaultlib
    /machine:${TVX_ARCH_LINK_MACHINE} /out:${run_dir}/consumer-msvc.exe
    ${WORK_DIR}/consumer.obj ${lib}/tolvexstore.lib)
run(${MINGW_CC} -ffreestanding -nostdlib -Wl,-e,${symbol_prefix}consumer_main
    -Wall -Wextra -I${include} ${source} ${lib}/libtolvexstore.dll.a
    -o ${run_dir}/consumer-mingw.exe)

if(NOT WINEPREFIX)
  set(WINEPREFIX ${WORK_DIR}/wineprefix)
endif()
tvx_wine_command(${ARCH} ${WINEPREFIX} wine)
if(NOT EXISTS ${WINEPREFIX})
  run(${wine} wineboot -i)
endif()
# A database of the tree's schema at path, made anew.
function(fresh_database path)
  file(REMOVE ${path})
  execute_process(COMMAND ${SQLITE3} -bail ${path}
                  INPUT_FILE ${tree}/share/tolvexstore/tolvexstore.sql
                  RESULT_VARIABLE rc OUTPUT_QUIET)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the schema of the tree does not load")
  endif()
endfunction()

foreach(kind msvc mingw)
  set(exe consumer-${kind}.exe)
  # Each program imports the DLL alone.
  run(${OBJDUMP} -p ${run_dir}/${exe})
  string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${out}")
  if(NOT imports STREQUAL "DLL Name: tolvexstore.dll")
    message(FATAL_ERROR "${exe} imports ${imports}")
  endif()
  fresh_database(${run_dir}/consumer.db)
  # Into files: a wineserver that the run starts inherits its output and
  # would hold a pipe open for seconds after the run. Started so, it also
  # serves the runs that follow it closely.
  execute_process(COMMAND ${wine} ${exe} WORKING_DIRECTORY ${run_dir} RESULT_VARIABLE rc
                  OUTPUT_FILE ${WORK_DIR}/${exe}.out ERROR_FILE ${WORK_DIR}/${exe}.err)
  file(READ ${WORK_DIR}/${exe}.err err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${exe} failed check ${rc} (see ${source})\n${err}")
  endif()
  message(STATUS "${exe} (${ARCH}): every check held")
endforeach()

# The C example of docs/windows.md, as the page in the tree prints it: built
# with its MinGW line in the tree, then run on a file without the tables,
# which it must refuse with its hint, and on one that the tool made.
file(READ ${tree}/docs/windows.md page)
string(FIND "${page}" "```c\n/* app.c */\n" at)
string(REGEX MATCH "\n    gcc ([^\n]*[^ ]) +\\(MinGW\\)\n" compile_line "${page}")
if(at LESS 0 OR NOT compile_line)
  message(FATAL_ERROR "docs/windows.md lacks app.c or the line that builds it with MinGW")
endif()
math(EXPR at "${at} + 5")
string(SUBSTRING "${page}" ${at} -1 example)
string(FIND "${example}" "```" end)
string(SUBSTRING "${example}" 0 ${end} example)
file(WRITE ${tree}/app.c "${example}")
separate_arguments(compile_args UNIX_COMMAND "${CMAKE_MATCH_1}")
execute_process(COMMAND ${MINGW_CC} ${compile_args} WORKING_DIRECTORY ${tree}
                RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "app.c of docs/windows.md does not build: gcc ${CMAKE_MATCH_1}\n${err}")
endif()
file(RENAME ${tree}/app.exe ${run_dir}/app.exe)
file(REMOVE ${tree}/app.c ${run_dir}/app.db)
execute_process(COMMAND ${wine} app.exe app.db WORKING_DIRECTORY ${run_dir} RESULT_VARIABLE rc
                OUTPUT_FILE ${WORK_DIR}/app.out ERROR_FILE ${WORK_DIR}/app.err)
file(READ ${WORK_DIR}/app.err err)
if(NOT rc EQUAL 1 OR NOT err MATCHES "^app.db lacks the tables: make it with tolvexstore.exe init \"app.db\"")
  message(FATAL_ERROR "app.exe on a file without tables answered ${rc}: ${err}")
endif()
execute_process(COMMAND ${wine} ${tree}/bin/tolvexstore.exe init app.db WORKING_DIRECTORY ${run_dir}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "tolvexstore.exe init app.db failed (${rc})\n${out}${err}")
endif()
execute_process(COMMAND ${wine} app.exe app.db WORKING_DIRECTORY ${run_dir} RESULT_VARIABLE rc
                OUTPUT_FILE ${WORK_DIR}/app.out ERROR_FILE ${WORK_DIR}/app.err)
file(READ ${WORK_DIR}/app.out out)
file(READ ${WORK_DIR}/app.err err)
if(NOT rc EQUAL 0 OR NOT out MATCHES "(^|\n)theme = dark\r?\n$")
  message(FATAL_ERROR "app.exe after init answered ${rc}: ${out}${err}")
endif()
message(STATUS "app.c of docs/windows.md (${ARCH}): built as printed, refuses a file without "
               "tables, works after init")

# A host that loads and frees the DLL again and again gets its memory back;
# also with a session in every cycle, left open at every seventh unload.
run(${MINGW_CC} -O2 -Wall -Wextra ${SOURCE_DIR}/packaging/windows/unload_cycles.c -lpsapi
    -o ${run_dir}/unload_cycles.exe)
foreach(mode IN ITEMS plain session)
  fresh_database(${run_dir}/unload.db)
  execute_process(COMMAND ${wine} unload_cycles.exe tolvexstore.dll unload.db 400 ${mode}
                  WORKING_DIRECTORY ${run_dir} RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
  string(STRIP "${err}" err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "400 load and free cycles, ${mode} (${ARCH}), failed (${rc}): ${err}")
  endif()
  message(STATUS "400 load and free cycles, ${mode} (${ARCH}): ${err}")
endforeach()

if(LINUX_TOOL)
  find_program(PYTHON3 python3 REQUIRED NO_CACHE)
  include(ShellWords)
  tvx_shell_words(exe_command ${wine} ${tree}/bin/tolvexstore.exe)
  # Wine's command alone, for the exe copied out of the tree with its DLL.
  tvx_shell_words(wine_words ${wine})
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env "TOLVEXSTORE_EXE=${exe_command}"
            "TOLVEXSTORE_LINUX_TOOL=${LINUX_TOOL}" PYTHONDONTWRITEBYTECODE=1
            "TOLVEXSTORE_EXE_FILE=${tree}/bin/tolvexstore.exe" "TOLVEXSTORE_WINE=${wine_words}"
            ${PYTHON3} -m unittest windows_roundtrip
    WORKING_DIRECTORY ${SOURCE_DIR}/tools/tests
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "tolvexstore.exe of the tree failed its round trip (${rc})\n${out}${err}")
  endif()
  message(STATUS "tolvexstore.exe (${ARCH}): --version, init (also copied out alone with "
                 "the DLL), verify, upgrade, backup, share and call in a Cyrillic folder, read "
                 "back by ${LINUX_TOOL}")
endif()
