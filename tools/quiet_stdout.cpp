#include "quiet_stdout.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

namespace tvxtool {

QuietStdout::QuietStdout(bool quiet) {
  if (!quiet) return;
  // What the tool printed so far must leave before the descriptor moves.
  std::cout.flush();
  std::fflush(stdout);
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null < 0) return;
  saved_ = ::dup(STDOUT_FILENO);
  if (saved_ >= 0) ::dup2(null, STDOUT_FILENO);
  ::close(null);
}

QuietStdout::~QuietStdout() {
  if (saved_ < 0) return;
  // Trace lines still buffered in stdio belong to the null device.
  std::fflush(stdout);
  ::dup2(saved_, STDOUT_FILENO);
  ::close(saved_);
}

}  // namespace tvxtool
