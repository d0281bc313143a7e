/*
 * Turns failed path checks into ToolError, asking the filesystem about folders and SQLite about
 * content.
 */
#include "files.h"

#include <filesystem>
#include <vector>

#include "engine.h"
#include "errors.h"
#include "platform.h"

namespace tvxtool {

namespace fs = std::filesystem;

void RequireFolderFor(const std::string& path, const std::string& what) {
  std::error_code ec;
  // Made absolute first: a bare file name has an empty parent path.
  const fs::path folder = fs::absolute(Path(path), ec).parent_path();
  if (!fs::is_directory(folder, ec)) {
    throw ToolError(kMissingFile, "no folder " + Utf8(folder) + " for " + what);
  }
}

void RequireDatabaseContent(const std::string& path) {
  std::string error;
  Db db = Open(path, SQLITE_OPEN_READONLY, &error);
  std::vector<std::string> version;
  // Opening may read nothing yet; this first query makes the engine look at the file.
  if (db && !Column(db.get(), "PRAGMA schema_version", &version, &error) &&
      sqlite3_errcode(db.get()) == SQLITE_NOTADB) {
    throw ToolError(kProblems, path + " is not a database");
  }
}

}  // namespace tvxtool
