// Calling one export by name with arguments given as text, the size query
// run for the caller.
#pragma once

#include <string>
#include <vector>

#include "exports.h"

namespace tvxtool {

struct Lowercased {
  std::string argument;  // "ownerUserId", "contact.TolvexUserID", ...
  std::string before;
  std::string after;
};

struct CallOutcome {
  const ExportEntry* entry = nullptr;
  int result = 0;
  int firstResult = 0;  // the answer to flag 0, when the size query followed
  bool sizeQueried = false;
  std::string text;  // what the buffer holds after the call
  std::string dbPath;
  std::vector<Lowercased> lowercased;
};

// Throws ToolError (kUsage, kMissingFile) for arguments that do not fit the
// export; trace lines reach standard output only when trace is set.
CallOutcome CallExport(const ExportEntry& entry, const std::vector<std::string>& args, bool trace);

// Looks the export up first; an unknown name is a usage error with hints.
CallOutcome CallExport(const std::string& name, const std::vector<std::string>& args, bool trace);

const ExportEntry& ExportNamed(const std::string& name);

}  // namespace tvxtool
