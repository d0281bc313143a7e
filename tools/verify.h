// Checking a database file: what the library's own check says, the tables
// by their exact names, what is unlike the reference schema, the schema the
// engine cannot use, the engine's checks and the missing reference indexes.
#pragma once

#include <ostream>
#include <string>

#include "errors.h"

namespace tvxtool {

struct VerifyOptions {
  bool json = false;  // one JSON document in place of the lines
};

// kOk for a sound file, kProblems for missing tables or damage; throws
// ToolError(kMissingFile) for a path that names no file.
ExitCode VerifyDatabase(const std::string& dbPath, const VerifyOptions& options, std::ostream& out);

}  // namespace tvxtool
