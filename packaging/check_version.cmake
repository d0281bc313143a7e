# The project's version (CMakeLists.txt) is the one every shipped name and
# field carries: the SONAME, the pkg-config file, the CMake package version,
# the Python package and the changelog's newest release.
#   cmake -DVERSION= -DSOURCE_DIR= -DLIBRARY= -DOBJDUMP= -DPC_FILE= -DCONFIG_VERSION_FILE=
#         -P check_version.cmake
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/Run.cmake)
string(REGEX MATCH "^[0-9]+" major "${VERSION}")
set(failures "")
macro(expect what found wanted)
  if(NOT "${found}" STREQUAL "${wanted}")
    string(APPEND failures "${what}: '${found}', not '${wanted}'\n")
  endif()
endmacro()

run(${OBJDUMP} -p ${LIBRARY})
string(REGEX MATCH "SONAME +([^\n]+)" _ "${out}")
expect("SONAME of ${LIBRARY}" "${CMAKE_MATCH_1}" "libtolvexstore.so.${major}")

file(STRINGS ${PC_FILE} line REGEX "^Version:")
expect("${PC_FILE}" "${line}" "Version: ${VERSION}")

include(${CONFIG_VERSION_FILE})
expect("${CONFIG_VERSION_FILE}" "${PACKAGE_VERSION}" "${VERSION}")

file(STRINGS ${SOURCE_DIR}/bindings/python/tolvexstore/__init__.py line REGEX "^__version__ =")
expect("the Python package's __version__" "${line}" "__version__ = \"${VERSION}\"")

# The newest release named in the changelog, after Unreleased.
file(STRINGS ${SOURCE_DIR}/CHANGELOG.md releases REGEX "^## \\[[0-9]")
list(GET releases 0 newest)
string(REGEX MATCH "^## \\[([^]]+)\\]" _ "${newest}")
expect("the newest release of CHANGELOG.md" "${CMAKE_MATCH_1}" "${VERSION}")

if(failures)
  message(FATAL_ERROR "the version ${VERSION} of CMakeLists.txt is not the one of\n${failures}")
endif()
message(STATUS "version ${VERSION} everywhere")
