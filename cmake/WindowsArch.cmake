# What differs between the 32-bit and the 64-bit Windows builds, in one place
# for the build and for the scripts that test what it ships.
#   tvx_windows_arch(win32|win64)
macro(tvx_windows_arch arch)
  if("${arch}" STREQUAL "win32")
    set(TVX_ARCH_MINGW_TRIPLE i686-w64-mingw32)
    set(TVX_ARCH_MSVC_TARGET i686-pc-windows-msvc)
    set(TVX_ARCH_DLLTOOL_MACHINE i386)
    set(TVX_ARCH_LINK_MACHINE x86)
    # Debian's wine picks the 32-bit loader when both are installed.
    set(TVX_ARCH_WINE_LOADER wine)
  elseif("${arch}" STREQUAL "win64")
    set(TVX_ARCH_MINGW_TRIPLE x86_64-w64-mingw32)
    set(TVX_ARCH_MSVC_TARGET x86_64-pc-windows-msvc)
    set(TVX_ARCH_DLLTOOL_MACHINE i386:x86-64)
    set(TVX_ARCH_LINK_MACHINE x64)
    set(TVX_ARCH_WINE_LOADER wine64)
  else()
    message(FATAL_ERROR "unknown Windows architecture '${arch}' (win32 or win64)")
  endif()
endmacro()

# The command that runs a program under Wine, in the prefix PREFIX of the
# architecture ARCH, without a display: no X server is needed and a notice
# that does reach MessageBoxA cannot wait for a click.
#   tvx_wine_command(ARCH PREFIX OUT_VAR)
function(tvx_wine_command arch prefix out)
  tvx_windows_arch(${arch})
  find_program(TVX_WINE_${arch} ${TVX_ARCH_WINE_LOADER} PATHS /usr/lib/wine REQUIRED)
  find_program(TVX_SETARCH setarch REQUIRED)
  set(${out} ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY
      "WINEPREFIX=${prefix}" WINEDEBUG=-all WINEARCH=${arch}
      # Wine takes its Windows locale, and so the ANSI code page, from the Unix
      # locale, and writes file names in that locale's character set. C.UTF-8,
      # which glibc always provides, reads as en-US: code page 1252, the one the
      # path tests are written for, and UTF-8 names on the Unix side. (A locale
      # that is not installed leaves Wine in C, where no non-ASCII name can be
      # made.)
      LC_ALL=C.UTF-8
      # No prompts to install the .NET and HTML engines.
      "WINEDLLOVERRIDES=mscoree,mshtml="
      # A fixed address layout: with a randomised one, 64-bit Wine now and then
      # finds the address of its shared user data taken and the program never
      # starts ("failed to map the shared user data": 1 start in 6 000 of a
      # test program here, none in 12 000 with the layout fixed).
      ${TVX_SETARCH} -R
      ${TVX_WINE_${arch}} PARENT_SCOPE)
endfunction()
