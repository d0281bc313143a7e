# Runs the cross-compiled programs (test discovery and the tests) under Wine,
# in a prefix of this build tree, without a display: no X server is needed
# and a notice that does reach MessageBoxA cannot wait for a click.
find_program(TVX_WINE wine REQUIRED)
set(TVX_WINEPREFIX "${CMAKE_BINARY_DIR}/wineprefix")
set(TVX_WINE_ENV
  --unset=DISPLAY --unset=WAYLAND_DISPLAY
  "WINEPREFIX=${TVX_WINEPREFIX}" WINEDEBUG=-all WINEARCH=win32
  # Wine takes its Windows locale, and so the ANSI code page, from the Unix
  # locale, and writes file names in that locale's character set. C.UTF-8,
  # which glibc always provides, reads as en-US: code page 1252, the one the
  # path tests are written for, and UTF-8 names on the Unix side. (A locale
  # that is not installed leaves Wine in C, where no non-ASCII name can be
  # made.)
  LC_ALL=C.UTF-8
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
