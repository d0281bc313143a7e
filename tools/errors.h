// Exit codes of the tool, and the errors that carry them up to main.
#pragma once

#include <stdexcept>
#include <string>

namespace tvxtool {

enum ExitCode : int {
  kOk = 0,
  kProblems = 1,     // verify found problems; share had failures; a step failed
  kUsage = 2,        // bad command line: unknown export, wrong count, not a number, ...
  kMissingFile = 3,  // a file or folder named on the command line does not exist
  kRefused = 4,      // init, demo, backup: the file to write exists and is not empty
  kBusy = 5,         // another process held the database longer than the tool waits
};

// The text of the exit codes, for --help and the tests.
extern const char kExitCodesHelp[];

class ToolError : public std::runtime_error {
 public:
  ToolError(ExitCode code, const std::string& message) : std::runtime_error(message), code_(code) {}
  ExitCode code() const { return code_; }

 private:
  ExitCode code_;
};

// The refusal of a file another process held past --wait; outcome says what
// that left undone.
inline ToolError BusyError(const std::string& dbPath, int waitSeconds, const char* outcome) {
  return ToolError(kBusy, dbPath + " is busy: another process held it for " +
                              std::to_string(waitSeconds) + " s (--wait); " + outcome);
}

}  // namespace tvxtool
