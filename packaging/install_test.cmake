# Installs the build into a scratch prefix, then builds a consumer against
# the installed tree twice (CMake package, pkg-config) and runs it on a
# database that the installed tool made.
#   cmake -DBUILD_DIR= -DWORK_DIR= -DCONSUMER_DIR= -DLIBDIR= -DC_COMPILER= -DGENERATOR=
#         -DFLAGS= -DVERSION= -P install_test.cmake
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/Run.cmake)

set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

set(lib ${prefix}/${LIBDIR})
string(REGEX MATCH "^[0-9]+" major "${VERSION}")
foreach(file
    include/tolvexstore.h
    ${LIBDIR}/libtolvexstore.so ${LIBDIR}/libtolvexstore.so.${major}
    ${LIBDIR}/libtolvexstore.so.${VERSION}
    share/tolvexstore/tolvexstore.sql bin/tolvexstore share/doc/tolvexstore/LICENSE
    share/man/man1/tolvexstore.1 share/bash-completion/completions/tolvexstore
    share/doc/tolvexstore/THIRD-PARTY-NOTICES.txt
    ${LIBDIR}/cmake/tolvexstore/tolvexstoreConfig.cmake
    ${LIBDIR}/cmake/tolvexstore/tolvexstoreConfigVersion.cmake
    ${LIBDIR}/pkgconfig/tolvexstore.pc)
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
file(READ_SYMLINK ${lib}/libtolvexstore.so link)
if(NOT link STREQUAL "libtolvexstore.so.${major}")
  message(FATAL_ERROR "libtolvexstore.so points to ${link}")
endif()

# The installed tool finds its library, and makes a file from the schema
# built into it.
set(db ${WORK_DIR}/consumer.db)
run(${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH ${prefix}/bin/tolvexstore init ${db})
if(NOT out MATCHES "from the reference schema built into the tool")
  message(FATAL_ERROR "the installed tool took another schema: ${out}")
endif()

# By the CMake package.
run(${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${WORK_DIR}/by-cmake -G ${GENERATOR}
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_C_COMPILER=${C_COMPILER}
    "-DCMAKE_C_FLAGS=${FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${FLAGS}")
run(${CMAKE_COMMAND} --build ${WORK_DIR}/by-cmake)
run(${WORK_DIR}/by-cmake/consumer ${db} by-cmake)
message(STATUS "CMake package: ${err}")

# By pkg-config.
find_program(PKG_CONFIG pkg-config REQUIRED)
run(${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${lib}/pkgconfig
    ${PKG_CONFIG} --cflags --libs --print-errors tolvexstore)
separate_arguments(pc_flags UNIX_COMMAND "${out}")
separate_arguments(extra UNIX_COMMAND "${FLAGS}")
run(${C_COMPILER} ${extra} ${CONSUMER_DIR}/consumer.c ${pc_flags} -Wl,-rpath,${lib}
    -o ${WORK_DIR}/by-pkg-config)
run(${WORK_DIR}/by-pkg-config ${db} by-pkg-config)
message(STATUS "pkg-config: ${err}")
