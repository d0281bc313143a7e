// The library writes trace lines to standard output; this hides them for
// the length of a scope by pointing descriptor 1 at the null device.
#pragma once

namespace tvxtool {

class QuietStdout {
 public:
  explicit QuietStdout(bool quiet);
  ~QuietStdout();
  QuietStdout(const QuietStdout&) = delete;
  QuietStdout& operator=(const QuietStdout&) = delete;

 private:
  int saved_ = -1;
};

}  // namespace tvxtool
