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
      "LINKER:--Xlink=-pdbaltpath:%_PDB%"
      # The same bytes from any checkout: the PDB's id a hash of its
      # content, and relative source paths (TVX_RELATIVE_SOURCE_PATHS) read
      # from a fixed root, C:\tolvexstore\src\..., not the checkout.
      "LINKER:--Xlink=-Brepro"
      "LINKER:--Xlink=-pdbsourcepath:C:\\tolvexstore")
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${TVX_LLVM_OBJCOPY} --strip-debug $<TARGET_FILE:${target}>
      VERBATIM)
  else()
    # objcopy stamps the PE header with the time unless told one: 0, none.
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=0
              ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE:${target}>
              $<TARGET_FILE:${target}>.debug
      VERBATIM)
  endif()
endfunction()
