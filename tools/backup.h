// Copying a database while the client keeps using it: the engine's online
// backup, a number of pages at a time, then the copy's integrity check.
#pragma once

#include <ostream>
#include <string>

namespace tvxtool {

struct BackupOptions {
  int waitSeconds = 60;    // how long a file held by another process is waited for
  int pagesPerStep = 256;  // between steps other connections may write
  bool progress = true;    // a bar when standard output is a terminal
};

// Copies dbPath to destPath. An existing empty destPath is taken. Throws
// ToolError: kMissingFile (no database, no folder for the copy), kRefused
// (destPath exists and is not empty), kBusy (held longer than waitSeconds),
// kProblems (the copy failed, or the copy fails its integrity check). A copy
// that did not finish is removed; one that fails the check is kept.
void BackupDatabase(const std::string& dbPath, const std::string& destPath,
                    const BackupOptions& options, std::ostream& out);

}  // namespace tvxtool
