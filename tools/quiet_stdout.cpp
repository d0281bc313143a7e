#include "quiet_stdout.h"

#include <cstdio>
#include <iostream>

#include "platform.h"

namespace tvxtool {

QuietStdout::QuietStdout(bool quiet) {
  if (!quiet) return;
  // What the tool printed so far must leave before the descriptor moves.
  std::cout.flush();
  std::fflush(stdout);
  saved_ = platform::HideOutput();
}

QuietStdout::~QuietStdout() {
  if (saved_ < 0) return;
  // Trace lines still buffered in stdio belong to the null device.
  std::fflush(stdout);
  platform::RestoreOutput(saved_);
}

}  // namespace tvxtool
