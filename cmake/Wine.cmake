# Runs the cross-compiled programs (test discovery and the tests) under Wine,
# in a prefix of this build tree, without a display: no X server is needed
# and a notice that does reach MessageBoxA cannot wait for a click.
find_program(TVX_WINE wine REQUIRED)
set(TVX_WINEPREFIX "${CMAKE_BINARY_DIR}/wineprefix")
set(TVX_WINE_ENV
  --unset=DISPLAY --unset=WAYLAND_DISPLAY
  "WINEPREFIX=${TVX_WINEPREFIX}" WINEDEBUG=-all WINEARCH=win32
  # No prompts to install the .NET and HTML engines.
  "WINEDLLOVERRIDES=mscoree,mshtml=")
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_COMMAND} -E env ${TVX_WINE_ENV} ${TVX_WINE})

# The prefix is made once, before anything runs in it, so that parallel
# test discovery never races to create it.
find_program(TVX_WINEBOOT wineboot REQUIRED)
set(TVX_WINEPREFIX_STAMP "${TVX_WINEPREFIX}/.created")
add_custom_command(OUTPUT "${TVX_WINEPREFIX_STAMP}"
  COMMAND ${CMAKE_COMMAND} -E env ${TVX_WINE_ENV} ${TVX_WINEBOOT} -i
  COMMAND ${CMAKE_COMMAND} -E touch "${TVX_WINEPREFIX_STAMP}"
  COMMENT "Creating the Wine prefix ${TVX_WINEPREFIX}"
  VERBATIM)
add_custom_target(tvx_wineprefix DEPENDS "${TVX_WINEPREFIX_STAMP}")
