# Where a Windows binary's debug information goes.
#   tvx_windows_debug_info(TARGET PDB_NAME)
# clang and lld (TVX_PDB): a PDB named PDB_NAME beside the binary, named by
# that name alone in its CodeView record; the binary itself is stripped of
# the DWARF sections that lld keeps from the static runtime libraries.
# GCC: <binary>.debug beside it, for the stripped copy that is installed.
function(tvx_windows_debug_info target pdb_name)
  if(TVX_PDB)
    find_program(TVX_LLVM_OBJCOPY NAMES llvm-objcopy-14 llvm-objcopy REQUIRED)
    target_link_options(${target} PRIVATE
      "LINKER:--pdb=$<TARGET_FILE_DIR:${target}>/${pdb_name}"
      "LINKER:--Xlink=-pdbaltpath:%_PDB%")
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${TVX_LLVM_OBJCOPY} --strip-debug $<TARGET_FILE:${target}>
      VERBATIM)
  else()
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE:${target}>
              $<TARGET_FILE:${target}>.debug
      VERBATIM)
  endif()
endfunction()
