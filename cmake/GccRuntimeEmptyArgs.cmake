# The copy of GCC's libstdc++.a that clang's 32-bit MinGW links, with the
# functions that take an empty class by value renamed so that neither
# compiler's code calls the other's (gcc_runtime_empty_args.py). Made at
# configure time, before anything links, into TVX_GCC_RUNTIME_COPY_DIR, which
# the toolchain file puts first on the library path.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
find_program(TVX_LLVM_NM NAMES llvm-nm-14 llvm-nm REQUIRED)
find_program(TVX_LLVM_CXXFILT NAMES llvm-cxxfilt-14 llvm-cxxfilt REQUIRED)
find_program(TVX_LLVM_OBJCOPY NAMES llvm-objcopy-14 llvm-objcopy REQUIRED)
set(_script ${CMAKE_CURRENT_LIST_DIR}/gcc_runtime_empty_args.py)
set(_archive ${TVX_MINGW_GCC_DIR}/libstdc++.a)
set(_copy ${TVX_GCC_RUNTIME_COPY_DIR}/libstdc++.a)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_script} ${_archive})
if(NOT EXISTS ${_copy} OR ${_script} IS_NEWER_THAN ${_copy} OR ${_archive} IS_NEWER_THAN ${_copy})
  set(_includes)
  foreach(dir IN LISTS CMAKE_CXX_STANDARD_INCLUDE_DIRECTORIES)
    list(APPEND _includes --include ${dir})
  endforeach()
  execute_process(
    COMMAND ${Python3_EXECUTABLE} ${_script} --archive ${_archive} --output ${_copy}
            --clang ${CMAKE_CXX_COMPILER} --target ${CMAKE_CXX_COMPILER_TARGET}
            --nm ${TVX_LLVM_NM} --cxxfilt ${TVX_LLVM_CXXFILT} --objcopy ${TVX_LLVM_OBJCOPY}
            ${_includes}
    RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    file(REMOVE ${_copy})
    message(FATAL_ERROR "cannot make ${_copy} from ${_archive}")
  endif()
endif()
file(STRINGS ${TVX_GCC_RUNTIME_COPY_DIR}/renamed-symbols.txt _renamed)
list(LENGTH _renamed _count)
message(STATUS "libstdc++.a for clang: ${_count} functions taking an empty class renamed")
