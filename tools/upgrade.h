// Bringing a file made by an earlier client up to the reference schema's
// indexes, without touching anything of its own.
#pragma once

#include <ostream>
#include <string>

#include "errors.h"

namespace tvxtool {

struct UpgradeOptions {
  bool dryRun = false;   // list what would be added, write nothing
  int waitSeconds = 60;  // how long a file held by another process is waited for
  bool progress = true;  // the backup's bar when standard output is a terminal
};

// Checks the file's integrity, backs it up beside itself (DB.bak-<UTC time>)
// and adds every reference index it lacks, in one transaction. A file with
// nothing to add is left as it is, without a backup. Throws ToolError:
// kMissingFile, kProblems (damage, or the file cannot be written), kBusy
// (held longer than waitSeconds; nothing changed). Returns kProblems when an
// index cannot be added (its table or a column is missing).
ExitCode UpgradeDatabase(const std::string& dbPath, const UpgradeOptions& options,
                         std::ostream& out);

}  // namespace tvxtool
