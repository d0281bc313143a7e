# tvx_shell_words(OUT WORD...): the words as one line that a POSIX shell, or
# Python's shlex.split, reads back as those words: each in single quotes, so
# that a path with a space or a quote in it stays one word.
function(tvx_shell_words out)
  set(line "")
  foreach(word IN LISTS ARGN)
    string(REPLACE "'" "'\\''" word "${word}")
    string(APPEND line " '${word}'")
  endforeach()
  string(STRIP "${line}" line)
  set(${out} "${line}" PARENT_SCOPE)
endfunction()
