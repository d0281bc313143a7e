#include "database.h"

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "quiet_stdout.h"
#include "tolvexstore.h"

namespace tvxtool {
namespace {

namespace fs = std::filesystem;

// The tables VerifyLocalDBSchema requires, and those the group and
// membership calls need besides.
const std::vector<std::string> kRequiredTables = {
    "AppProperties", "Contact_Devices",  "Contacts",    "Devices",      "Items",    "LinkSets",
    "MimeTypes",     "PendingTransfers", "StyleSheets", "TemplateTags", "Templates"};
const std::vector<std::string> kGroupTables = {"Groups", "GLICP"};

struct CloseDb {
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};
using Db = std::unique_ptr<sqlite3, CloseDb>;

Db Open(const std::string& path, int flags, std::string* error) {
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  Db db(raw);
  if (rc != SQLITE_OK) {
    *error = raw != nullptr ? sqlite3_errmsg(raw) : sqlite3_errstr(rc);
    return nullptr;
  }
  return db;
}

// Column 0 of every row, or nothing with the engine's message.
bool Column(sqlite3* db, const char* sql, std::vector<std::string>* values, std::string* error,
            const std::string* param = nullptr) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &raw, nullptr) != SQLITE_OK) {
    *error = sqlite3_errmsg(db);
    return false;
  }
  std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> statement(raw, sqlite3_finalize);
  if (param != nullptr) sqlite3_bind_text(raw, 1, param->c_str(), -1, SQLITE_TRANSIENT);
  int rc;
  while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
    const unsigned char* text = sqlite3_column_text(raw, 0);
    values->emplace_back(text != nullptr ? reinterpret_cast<const char*>(text) : "(null)");
  }
  if (rc != SQLITE_DONE) {
    *error = sqlite3_errmsg(db);
    return false;
  }
  return true;
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string Join(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) out += (out.empty() ? "" : ", ") + n;
  return out;
}

fs::path ToolDirectory() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : exe.parent_path();
}

struct Missing {
  std::vector<std::string> names;
  std::vector<std::string> caseHints;  // "items (expected Items)"
};

// Names compare exactly, as the engine's catalogue spells them.
Missing FindMissing(const std::vector<std::string>& wanted,
                    const std::vector<std::string>& tables) {
  Missing m;
  for (const std::string& name : wanted) {
    if (std::find(tables.begin(), tables.end(), name) != tables.end()) continue;
    m.names.push_back(name);
    for (const std::string& t : tables) {
      if (Lower(t) != Lower(name)) continue;
      std::string hint = t;
      hint.append(" (expected ").append(name).append(")");
      m.caseHints.push_back(std::move(hint));
    }
  }
  return m;
}

bool ReportTables(const char* what, const std::vector<std::string>& wanted,
                  const std::vector<std::string>& tables, std::ostream& out) {
  const Missing m = FindMissing(wanted, tables);
  if (m.names.empty()) {
    out << "  " << what << ": all " << wanted.size() << " present\n";
    return true;
  }
  out << "  " << what << ": missing " << Join(m.names) << '\n';
  if (!m.caseHints.empty()) {
    out << "    letter case differs: " << Join(m.caseHints) << '\n';
  }
  return false;
}

}  // namespace

std::string FindSchema(const std::string& explicitPath) {
  std::error_code ec;
  if (!explicitPath.empty()) {
    if (!fs::is_regular_file(explicitPath, ec)) {
      throw ToolError(kMissingFile, "no schema file " + explicitPath);
    }
    return explicitPath;
  }
  const fs::path dir = ToolDirectory();
  const std::vector<fs::path> candidates = {dir / "tolvexstore.sql",
                                            dir / TVX_TOOL_DATA_DIR / "tolvexstore.sql"};
  for (const fs::path& candidate : candidates) {
    if (fs::is_regular_file(candidate, ec)) return candidate.lexically_normal().string();
  }
  throw ToolError(kMissingFile,
                  "cannot find the reference schema tolvexstore.sql next to the "
                  "tool or in its data folder; name it with --schema FILE");
}

void InitDatabase(const std::string& dbPath, const std::string& schemaPath, std::ostream& out) {
  std::error_code ec;
  const bool existed = fs::exists(dbPath, ec);
  if (existed && fs::is_directory(dbPath, ec)) {
    throw ToolError(kRefused, dbPath + " is a folder, not a database file");
  }
  if (existed && fs::file_size(dbPath, ec) > 0) {
    throw ToolError(kRefused, dbPath +
                                  " exists and is not empty; init never touches an "
                                  "existing database (name a new file)");
  }
  std::ifstream in(schemaPath, std::ios::binary);
  if (!in) throw ToolError(kMissingFile, "cannot read the schema " + schemaPath);
  const std::string schema((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

  std::string error;
  {
    Db db = Open(dbPath, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, &error);
    char* message = nullptr;
    if (db && sqlite3_exec(db.get(), schema.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
      error = message != nullptr ? message : sqlite3_errmsg(db.get());
    }
    sqlite3_free(message);
  }
  if (!error.empty()) {
    if (!existed) fs::remove(dbPath, ec);
    throw ToolError(kProblems, "cannot create " + dbPath + ": " + error);
  }
  std::vector<std::string> tables;
  Db db = Open(dbPath, SQLITE_OPEN_READONLY, &error);
  if (db) Column(db.get(), "SELECT name FROM sqlite_master WHERE type='table'", &tables, &error);
  out << "created " << dbPath << " with " << tables.size() << " tables from " << schemaPath << '\n';
}

ExitCode VerifyDatabase(const std::string& dbPath, std::ostream& out) {
  std::error_code ec;
  // The library's check opens the path, which would create a missing file.
  if (!fs::is_regular_file(dbPath, ec)) {
    throw ToolError(kMissingFile, "no database file " + dbPath);
  }
  out << "checking " << dbPath << '\n';
  int verified;
  {
    QuietStdout quiet(true);
    verified = VerifyLocalDBSchema(dbPath.c_str());
  }
  out << "  VerifyLocalDBSchema: " << verified
      << (verified == 1 ? " (every required table found)" : " (a required table is missing)")
      << '\n';

  std::string error;
  std::vector<std::string> tables;
  Db db = Open(dbPath, SQLITE_OPEN_READONLY, &error);
  if (!db ||
      !Column(db.get(), "SELECT name FROM sqlite_master WHERE type='table'", &tables, &error)) {
    out << "  cannot read it: " << error << '\n' << dbPath << ": not a usable database\n";
    return kProblems;
  }
  bool sound = ReportTables("required tables", kRequiredTables, tables, out);
  if (!sound && verified == 1) {
    out << "    (VerifyLocalDBSchema looks for each name inside the list of table names, so a "
           "longer name such as Contact_Devices also counts for Devices)\n";
  }
  sound = ReportTables("tables of groups and memberships", kGroupTables, tables, out) && sound;

  std::vector<std::string> integrity;
  if (!Column(db.get(), "PRAGMA integrity_check", &integrity, &error)) {
    out << "  integrity check could not run: " << error << '\n';
    sound = false;
  } else if (integrity.size() == 1 && integrity.front() == "ok") {
    out << "  integrity check: ok\n";
  } else {
    out << "  integrity check found problems:\n";
    for (const std::string& line : integrity) out << "    " << line << '\n';
    sound = false;
  }
  out << dbPath << (sound ? ": no problems found\n" : ": problems found\n");
  return sound ? kOk : kProblems;
}

std::vector<std::string> TableColumnNames(const std::string& dbPath, const std::string& table) {
  std::string error;
  std::vector<std::string> names;
  Db db = Open(dbPath, SQLITE_OPEN_READONLY, &error);
  if (!db || !Column(db.get(), "SELECT name FROM pragma_table_info(?1)", &names, &error, &table)) {
    return {};
  }
  return names;
}

}  // namespace tvxtool
