// Checks of the paths named on the command line that several commands
// share, so that they say the same thing with the same exit code.
#pragma once

#include <string>

namespace tvxtool {

// Throws ToolError(kMissingFile), "no folder F for WHAT", when the folder
// that would hold path does not exist.
void RequireFolderFor(const std::string& path, const std::string& what);

// Throws ToolError(kProblems), "PATH is not a database", when the engine
// reads path and finds no database in it. An empty file is one; a file the
// engine cannot read for another reason (another process holds it) is left
// to whatever opens it next.
void RequireDatabaseContent(const std::string& path);

}  // namespace tvxtool
