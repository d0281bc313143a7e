# A plain build, as a packager or a new user runs it, with CMake's default
# generator (Make): without GoogleTest the tests are skipped with a word
# unless they were asked for; a build that names no type is optimised, one
# that names its type keeps it, a multi-config one gets none; where Doxygen
# is installed the API reference is made.
#   cmake -DSOURCE_DIR= -DWORK_DIR= -DC_COMPILER= -DCXX_COMPILER= -P plain_build.cmake
unset(ENV{CMAKE_GENERATOR})
file(REMOVE_RECURSE "${WORK_DIR}")

# configure(NAME ARGS...): configures the source tree into WORK_DIR/NAME;
# leaves the exit code in rc and the output in out.
function(configure name)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S "${SOURCE_DIR}" -B "${WORK_DIR}/${name}"
            "-DCMAKE_C_COMPILER=${C_COMPILER}" "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}" ${ARGN}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(rc "${rc}" PARENT_SCOPE)
  set(out "${out}${err}" PARENT_SCOPE)
endfunction()

function(expect_cached name variable expected)
  file(STRINGS "${WORK_DIR}/${name}/CMakeCache.txt" line REGEX "^${variable}:")
  string(REGEX REPLACE "^[^=]*=" "" value "${line}")
  if(NOT value STREQUAL "${expected}")
    message(FATAL_ERROR "${name}: ${variable} is '${value}', not '${expected}'")
  endif()
endfunction()

# The defaults, the tools included, GoogleTest hidden.
configure(auto -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON)
if(NOT rc EQUAL 0 OR NOT out MATCHES "No GoogleTest [^\n]*: the test suite is skipped")
  message(FATAL_ERROR "without GoogleTest the default configure failed or said nothing (${rc}):\n${out}")
endif()
expect_cached(auto CMAKE_BUILD_TYPE Release)
if(NOT EXISTS "${WORK_DIR}/auto/Makefile" OR EXISTS "${WORK_DIR}/auto/tests")
  message(FATAL_ERROR "auto: not a Make build without the tests")
endif()
find_program(doxygen doxygen NO_CACHE)
if(doxygen)
  execute_process(COMMAND ${CMAKE_COMMAND} --build "${WORK_DIR}/auto" --target tvx_api_docs
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0 OR NOT EXISTS "${WORK_DIR}/auto/docs/api/index.html")
    message(FATAL_ERROR "Make did not build the API reference (${rc}):\n${out}${err}")
  endif()
endif()

# Asked for, the tests need GoogleTest.
configure(required -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DTVX_BUILD_TESTS=ON)
if(rc EQUAL 0 OR NOT out MATCHES "TVX_BUILD_TESTS is ON, but there is no GoogleTest")
  message(FATAL_ERROR "TVX_BUILD_TESTS=ON without GoogleTest did not fail as it should (${rc}):\n${out}")
endif()

# With GoogleTest, the tests are built; a type given stays.
configure(debug -DCMAKE_BUILD_TYPE=Debug -DTVX_BUILD_TOOLS=OFF)
if(NOT rc EQUAL 0 OR NOT EXISTS "${WORK_DIR}/debug/tests")
  message(FATAL_ERROR "with GoogleTest the tests are not configured (${rc}):\n${out}")
endif()
expect_cached(debug CMAKE_BUILD_TYPE Debug)

configure(multi -G "Ninja Multi-Config" -DTVX_BUILD_TESTS=OFF -DTVX_BUILD_TOOLS=OFF)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "Ninja Multi-Config did not configure (${rc}):\n${out}")
endif()
expect_cached(multi CMAKE_BUILD_TYPE "")

file(REMOVE_RECURSE "${WORK_DIR}")
