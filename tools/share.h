// Sharing a folder: every file through AddLink, every folder (the shared
// one included) through AddDirectory, each with a filled item record.
#pragma once

#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace tvxtool {

struct ShareOptions {
  std::string security = "0";
  std::string comment;
  bool trace = false;
  bool progress = true;  // a bar when standard output is a terminal
  // Entries stored per batch of the library, in one session on the file; a
  // batch is also committed once it is 250 ms old. 0: no session, each entry
  // commits on its own.
  int batch = 256;
};

struct ShareSummary {
  int addedFiles = 0;
  int addedFolders = 0;
  int present = 0;      // the owner already had an item with that hash
  int failed = 0;       // not stored, each named with its reason
  int skipped = 0;      // links to folders or to nothing, special files, the database's own files
  int lostBatches = 0;  // batches the library lost; their entries were stored again one by one
  std::vector<std::pair<std::string, int>> ids;  // path and record id of each added entry
};

// Throws ToolError for a missing database or folder, and before anything is
// written for a file without the items table (kProblems). An entry is
// reported (and counted) once it is committed.
//
// Test hook: TOLVEXSTORE_SHARE_TEST_PAUSE makes share pause where a folder
// may change under it (share.cpp says how); nothing else reads it.
ShareSummary ShareFolder(const std::string& dbPath, const std::string& owner,
                         const std::string& folder, const ShareOptions& options, std::ostream& out);

}  // namespace tvxtool
