/*
 * Locates the reference schema, builds a new database file from it, checks an existing one and
 * lists a table's columns. Creation opens the file for writing, while the later queries use
 * read-only connections. VerifyDatabase folds the verdicts of several checks into one flag and
 * carries on after a failed one, so a single run reports as much as it can; a missing file or an
 * unreadable table list ends it early. Missing reference indexes are reported but leave the exit
 * code alone.
 */
#include "database.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "engine.h"
#include "findings.h"
#include "indexes.h"
#include "platform.h"
#include "quiet_stdout.h"
#include "text_helpers.h"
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

// names alone decides whether something is missing; caseHints only helps to explain it and may be
// empty.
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
      // A table that differs only in letter case still counts as missing. With items present and
      // Items wanted, names receives "Items" and caseHints receives "items (expected Items)".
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
  // A path the user named is used or refused; there is no falling back to the other places, which
  // could hold a different schema.
  if (!explicitPath.empty()) {
    if (!fs::is_regular_file(Path(explicitPath), ec)) {
      throw ToolError(kMissingFile, "no schema file " + explicitPath);
    }
    return explicitPath;
  }
  const fs::path dir = platform::ToolDirectory();
  // The order matters: a schema beside the tool wins over the one in the data folder. If
  // TVX_TOOL_DATA_DIR is an absolute path, the / operator drops dir and uses that path by itself.
  const std::vector<fs::path> candidates = {dir / "tolvexstore.sql",
                                            dir / TVX_TOOL_DATA_DIR / "tolvexstore.sql"};
  for (const fs::path& candidate : candidates) {
    if (fs::is_regular_file(candidate, ec)) return Utf8(candidate.lexically_normal());
  }
  throw ToolError(kMissingFile,
                  "cannot find the reference schema tolvexstore.sql next to the "
                  "tool or in its data folder; name it with --schema FILE");
}

void InitDatabase(const std::string& dbPath, const std::string& schemaPath, std::ostream& out) {
  std::error_code ec;
  const fs::path file = Path(dbPath);
  // Remembered before the engine opens the path, since opening creates the file and the cleanup
  // below must know whose it was.
  const bool existed = fs::exists(file, ec);
  if (existed && fs::is_directory(file, ec)) {
    throw ToolError(kRefused, dbPath + " is a folder, not a database file");
  }
  // An empty file is accepted, because the engine treats it as a new database. When the size
  // cannot be read, file_size returns the largest value, so that case is refused too.
  if (existed && fs::file_size(file, ec) > 0) {
    throw ToolError(kRefused, dbPath +
                                  " exists and is not empty; init never touches an "
                                  "existing database (name a new file)");
  }
  // The schema is read before the database is opened, so an unreadable schema leaves no new file
  // behind.
  std::ifstream in(Path(schemaPath), std::ios::binary);
  if (!in) throw ToolError(kMissingFile, "cannot read the schema " + schemaPath);
  const std::string schema((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

  std::string error;
  {
    // The inner block closes the connection before the cleanup, as Windows does not remove a file
    // that is still open. Open and Exec report into the same error, and that text alone decides
    // between success and failure.
    Db db = Open(dbPath, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, &error);
    if (db) Exec(db.get(), schema, &error);
  }
  if (!error.empty()) {
    // An empty file that was there before the call is left in place.
    if (!existed) fs::remove(file, ec);
    throw ToolError(kProblems, "cannot create " + dbPath + ": " + error);
  }
  std::vector<std::string> tables;
  // The tables are counted in the finished file through a fresh connection, not taken from the
  // schema's text.
  Db db = Open(dbPath, SQLITE_OPEN_READONLY, &error);
  if (db) Column(db.get(), "SELECT name FROM sqlite_master WHERE type='table'", &tables, &error);
  out << "created " << dbPath << " with " << tables.size() << " tables from " << schemaPath << '\n';
}

ExitCode VerifyDatabase(const std::string& dbPath, std::ostream& out) {
  std::error_code ec;
  // The library's check opens the path, which would create a missing file.
  if (!fs::is_regular_file(Path(dbPath), ec)) {
    throw ToolError(kMissingFile, "no database file " + dbPath);
  }
  out << "checking " << dbPath << '\n';
  int verified;
  {
    // Silences the library's trace lines during the check; the block ends before the result is
    // written, because out may be standard output itself.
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
  // The report stands to the left of && so that it runs even when sound is already false. The
  // other way round, one failed check would hide the results of the next.
  sound = ReportTables("tables of groups and memberships", kGroupTables, tables, out) && sound;

  sound = ReportFindings(db.get(), out) && sound;

  std::vector<std::string> integrity;
  // Three outcomes are kept apart: the check could not run, it ran and returned no lines, which
  // means ok, or it returned a line for each problem.
  if (!IntegrityCheck(db.get(), &integrity, &error)) {
    out << "  integrity check could not run: " << error << '\n';
    sound = false;
  } else if (integrity.empty()) {
    out << "  integrity check: ok\n";
  } else {
    out << "  integrity check found problems:\n";
    for (const std::string& line : integrity) out << "    " << line << '\n';
    sound = false;
  }
  // Missing indexes slow the lookups down; they damage nothing.
  std::size_t missing = 0;
  // A comparison that throws is reported and then passed over: sound keeps its value, and missing
  // stays 0, so no upgrade hint follows.
  try {
    const IndexReport report = FindMissingIndexes(db.get(), dbPath);
    missing = report.Addable();
    if (report.missing.empty()) {
      out << "  reference indexes: all " << report.referenceCount << " present\n";
    } else {
      out << "  reference indexes: " << report.missing.size() << " of " << report.referenceCount
          << " missing (a warning, not damage)\n";
      PrintMissing(report, "lookups that scan a table without it", out);
    }
  } catch (const ToolError& e) {
    out << "  reference indexes: cannot be compared: " << e.what() << '\n';
  }
  out << dbPath << (sound ? ": no problems found\n" : ": problems found\n");
  // Goes by Addable() and not by the number of missing indexes, so the hint appears only when
  // there is something to add.
  if (missing > 0) {
    out << "add the missing indexes with: tolvexstore upgrade " << dbPath
        << " (--dry-run shows what it would do)\n";
  }
  return sound ? kOk : kProblems;
}

std::vector<std::string> TableColumnNames(const std::string& dbPath, const std::string& table) {
  std::string error;
  std::vector<std::string> names;
  Db db = Open(dbPath, SQLITE_OPEN_READONLY, &error);
  if (!db || !Column(db.get(), "SELECT name FROM pragma_table_info(?1)", &names, &error, {table})) {
    return {};
  }
  return names;
}

}  // namespace tvxtool
