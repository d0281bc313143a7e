# Whether the test suite is built, from TVX_BUILD_TESTS: OFF, ON (GoogleTest
# required), or AUTO (built when GoogleTest is there, and said when it is
# not). Leaves TVX_BUILD_TESTS ON or OFF for the rest of the build.
#
# Native builds take the installed GoogleTest; cross builds compile it from
# the sources Debian installs (package googletest), with the cross compiler.
set(TVX_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources of cross builds")

string(TOUPPER "${TVX_BUILD_TESTS}" _tvx_tests)
if(_tvx_tests STREQUAL "AUTO")
  set(_tvx_tests_required FALSE)
elseif(TVX_BUILD_TESTS)
  set(_tvx_tests_required TRUE)
else()
  set(_tvx_tests_required "")
endif()

if(_tvx_tests_required STREQUAL "")
  set(TVX_BUILD_TESTS OFF)
else()
  if(CMAKE_CROSSCOMPILING)
    set(_tvx_gtest_found FALSE)
    if(EXISTS "${TVX_GTEST_SOURCE_DIR}/CMakeLists.txt")
      set(_tvx_gtest_found TRUE)
    endif()
    set(_tvx_gtest_wanted "GoogleTest's sources in ${TVX_GTEST_SOURCE_DIR} (package googletest)")
  else()
    find_package(GTest)
    set(_tvx_gtest_found ${GTest_FOUND})
    set(_tvx_gtest_wanted "GoogleTest (package libgtest-dev)")
  endif()
  if(_tvx_gtest_found)
    set(TVX_BUILD_TESTS ON)
  elseif(_tvx_tests_required)
    message(FATAL_ERROR "TVX_BUILD_TESTS is ON, but there is no ${_tvx_gtest_wanted}: "
                        "scripts/install-deps.sh installs it; -DTVX_BUILD_TESTS=OFF builds without the tests")
  else()
    message(STATUS "No ${_tvx_gtest_wanted}: the test suite is skipped "
                   "(-DTVX_BUILD_TESTS=ON requires it, OFF leaves it out without this message)")
    set(TVX_BUILD_TESTS OFF)
  endif()
endif()
unset(_tvx_tests)
unset(_tvx_tests_required)
unset(_tvx_gtest_found)
unset(_tvx_gtest_wanted)
