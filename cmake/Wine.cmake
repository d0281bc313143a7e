# Runs the cross-compiled programs (test discovery and the tests) under Wine
# of the build's architecture, in a prefix of this build tree.
include(WindowsArch)
set(TVX_WINEPREFIX "${CMAKE_BINARY_DIR}/wineprefix")
tvx_wine_command(${TVX_WINDOWS_ARCH} "${TVX_WINEPREFIX}" TVX_WINE_COMMAND)
set(TVX_WINE "${TVX_WINE_${TVX_WINDOWS_ARCH}}")
set(CMAKE_CROSSCOMPILING_EMULATOR ${TVX_WINE_COMMAND})

# The prefix is made once, before anything runs in it, so that parallel
# test discovery never races to create it.
set(TVX_WINEPREFIX_STAMP "${TVX_WINEPREFIX}/.created")
add_custom_command(OUTPUT "${TVX_WINEPREFIX_STAMP}"
  COMMAND ${TVX_WINE_COMMAND} wineboot -i
  COMMAND ${CMAKE_COMMAND} -E touch "${TVX_WINEPREFIX_STAMP}"
  COMMENT "Creating the Wine prefix ${TVX_WINEPREFIX}"
  VERBATIM)
add_custom_target(tvx_wineprefix DEPENDS "${TVX_WINEPREFIX_STAMP}")
