/*
 * Examines one database file and reports on it as text or as a single JSON document.
 * VerifyDatabase first makes sure the path names a regular file, then Examine gathers every result
 * into a Report, and one of the two printers turns that into output without touching the database
 * again. Report::Sound is the single verdict: it decides the closing text line, the JSON "sound"
 * value and the exit code, so the three agree. Differences from the reference and missing indexes
 * are reported but do not affect it.
 */
#include "verify.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <vector>

#include "engine.h"
#include "findings.h"
#include "indexes.h"
#include "json_text.h"
#include "platform.h"
#include "quiet_stdout.h"
#include "text_helpers.h"
#include "tolvexstore.h"

namespace tvxtool {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// The tables VerifyLocalDBSchema requires, and those the group and
// membership calls need besides.
const std::vector<std::string> kRequiredTables = {
    "AppProperties", "Contact_Devices",  "Contacts",    "Devices",      "Items",    "LinkSets",
    "MimeTypes",     "PendingTransfers", "StyleSheets", "TemplateTags", "Templates"};
// Kept apart from the required tables so that they are reported under their own heading; a missing
// one still makes the file unsound.
const std::vector<std::string> kGroupTables = {"Groups", "GLICP"};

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
      // A table that differs only in letter case still counts as missing, and the hint explains
      // why. With "items" in the file and "Items" wanted, names gets "Items" and caseHints gets
      // "items (expected Items)".
      if (Lower(t) != Lower(name)) continue;
      std::string hint = t;
      hint.append(" (expected ").append(name).append(")");
      m.caseHints.push_back(std::move(hint));
    }
  }
  return m;
}

struct Check {
  bool ran = false;
  std::vector<std::string> problems;
  std::string error;  // why it could not run
  // An empty problem list proves nothing unless the check ran, so one that could not run counts as
  // unsound.
  bool Sound() const { return ran && problems.empty(); }
};

Check RunCheck(sqlite3* db, bool quick) {
  Check c;
  c.ran = IntegrityCheck(db, &c.problems, &c.error, quick);
  return c;
}

struct Report {
  int verified = 0;        // VerifyLocalDBSchema's answer
  std::string unreadable;  // set: the file cannot be read, and nothing else was checked
  Missing required;
  Missing groups;
  std::vector<std::string> findings;  // unlike the reference, not damage
  std::vector<std::string> schema;    // what the engine cannot compile: damage
  Check quick;
  Check integrity;
  std::optional<IndexReport> indexes;
  std::string indexError;  // set: the indexes could not be compared

  // Leaves out verified, findings, indexes and indexError on purpose: a file that lacks reference
  // indexes, or whose indexes could not be compared, can still be sound.
  bool Sound() const {
    return unreadable.empty() && required.names.empty() && groups.names.empty() && schema.empty() &&
           quick.Sound() && integrity.Sound();
  }
};

Report Examine(const std::string& dbPath) {
  Report r;
  {
    // The inner block limits the guard's lifetime to the library call, so it is gone before the
    // rest of the examination starts.
    QuietStdout quiet(true);
    r.verified = VerifyLocalDBSchema(dbPath.c_str());
  }
  std::string error;
  std::vector<std::string> tables;
  // Read as the library reads it: a schema that its connections cannot load
  // fails here.
  Db db = Open(dbPath, SQLITE_OPEN_READONLY, &error);
  // The handle is tested first, so the query runs only on an open database. Either failure leaves
  // its reason in error, and the early return keeps all later fields at their defaults.
  if (!db ||
      !Column(db.get(), "SELECT name FROM sqlite_master WHERE type='table'", &tables, &error)) {
    r.unreadable = error;
    return r;
  }
  r.required = FindMissing(kRequiredTables, tables);
  r.groups = FindMissing(kGroupTables, tables);
  const Reference reference = LoadReference();
  r.findings = Findings(db.get(), reference);
  r.schema = SchemaProblems(db.get(), reference);
  r.quick = RunCheck(db.get(), true);
  r.integrity = RunCheck(db.get(), false);
  // A ToolError here costs only the index section: indexes stays empty, indexError holds the
  // reason, and the results gathered above are kept. Other exceptions pass through to the caller.
  try {
    r.indexes = FindMissingIndexes(db.get(), dbPath, reference);
  } catch (const ToolError& e) {
    r.indexError = e.what();
  }
  return r;
}

void PrintTables(const char* what, std::size_t wanted, const Missing& m, std::ostream& out) {
  if (m.names.empty()) {
    out << "  " << what << ": all " << wanted << " present\n";
    return;
  }
  out << "  " << what << ": missing " << Join(m.names) << '\n';
  if (!m.caseHints.empty()) out << "    letter case differs: " << Join(m.caseHints) << '\n';
}

void PrintCheck(const char* what, const Check& c, std::ostream& out) {
  // Tested before the problem list, which is also empty when the check never ran and would
  // otherwise print as "ok".
  if (!c.ran) {
    out << "  " << what << " could not run: " << c.error << '\n';
  } else if (c.problems.empty()) {
    out << "  " << what << ": ok\n";
  } else {
    out << "  " << what << " found problems:\n";
    for (const std::string& line : c.problems) out << "    " << line << '\n';
  }
}

void PrintText(const std::string& dbPath, const Report& r, std::ostream& out) {
  out << "checking " << dbPath << '\n';
  out << "  VerifyLocalDBSchema: " << r.verified
      << (r.verified == 1 ? " (every required table found)" : " (a required table is missing)")
      << '\n';
  // Must return here: the remaining fields were never filled in, and their empty lists would print
  // as "all present".
  if (!r.unreadable.empty()) {
    out << "  cannot read it: " << r.unreadable << '\n' << dbPath << ": not a usable database\n";
    return;
  }
  PrintTables("required tables", kRequiredTables.size(), r.required, out);
  // Explains an apparent contradiction in the output. If Devices is absent but Contact_Devices
  // exists, the library's check can answer 1 while the exact comparison above lists Devices as
  // missing.
  if (!r.required.names.empty() && r.verified == 1) {
    out << "    (VerifyLocalDBSchema looks for each name inside the list of table names, so a "
           "longer name such as Contact_Devices also counts for Devices)\n";
  }
  PrintTables("tables of groups and memberships", kGroupTables.size(), r.groups, out);
  if (r.findings.empty()) {
    out << "  unlike the reference: nothing\n";
  } else {
    out << "  unlike the reference (findings, not damage):\n";
    for (const std::string& f : r.findings) out << "    " << f << '\n';
  }
  if (r.schema.empty()) {
    out << "  schema: the reads and writes of the reference tables compile\n";
  } else {
    out << "  schema that the engine cannot use (damage: the exports' statements fail):\n";
    for (const std::string& p : r.schema) out << "    " << p << '\n';
  }
  PrintCheck("quick check", r.quick, out);
  PrintCheck("integrity check", r.integrity, out);
  // Missing indexes slow the lookups down; they damage nothing.
  if (!r.indexes) {
    out << "  reference indexes: cannot be compared: " << r.indexError << '\n';
  } else if (r.indexes->missing.empty()) {
    out << "  reference indexes: all " << r.indexes->referenceCount << " present\n";
  } else {
    out << "  reference indexes: " << r.indexes->missing.size() << " of "
        << r.indexes->referenceCount << " missing (a warning, not damage)\n";
    PrintMissing(*r.indexes, "lookups that scan a table without it", out);
  }
  out << dbPath << (r.Sound() ? ": no problems found\n" : ": problems found\n");
  // Independent of the verdict, so a sound file can get this advice too. It is given only when at
  // least one missing index can be added.
  if (r.indexes && r.indexes->Addable() > 0) {
    out << "add the missing indexes with: tolvexstore upgrade " << dbPath
        << " (--dry-run shows what it would do)\n";
  }
}

// Writes either "problems" or "error", never both, so a reader should look at "ran" first. An
// empty "problems" array means the check ran and found nothing.
Json CheckJson(const Check& c) {
  Json j;
  j["ran"] = c.ran;
  if (c.ran) {
    j["problems"] = c.problems;
  } else {
    j["error"] = c.error;
  }
  return j;
}

void PrintJson(const std::string& dbPath, const Report& r, std::ostream& out) {
  Json j;
  j["database"] = dbPath;
  j["verifyLocalDBSchema"] = r.verified;
  // An unreadable file gets "error" in place of all the detailed keys, since those were never
  // examined; "sound" is still written below, as false.
  if (!r.unreadable.empty()) {
    j["error"] = r.unreadable;
  } else {
    j["missingTables"] = r.required.names;
    j["missingGroupTables"] = r.groups.names;
    std::vector<std::string> hints = r.required.caseHints;
    hints.insert(hints.end(), r.groups.caseHints.begin(), r.groups.caseHints.end());
    j["letterCase"] = hints;
    j["findings"] = r.findings;
    j["schemaProblems"] = r.schema;
    j["quickCheck"] = CheckJson(r.quick);
    j["integrityCheck"] = CheckJson(r.integrity);
    Json indexes;
    // Starts as an explicit array because a default-constructed Json is null; with nothing
    // missing, or no comparison made, the output is [] rather than null.
    Json missing = Json::array();
    if (r.indexes) {
      indexes["count"] = r.indexes->referenceCount;
      indexes["missing"] = r.indexes->missing.size();
      for (const MissingIndex& m : r.indexes->missing) {
        Json entry;
        entry["name"] = m.name;
        entry["table"] = m.table;
        entry["columns"] = m.columns;
        entry["addedAs"] = m.addedName;
        // An index with a problem carries that text instead of the exports it would serve, so each
        // entry has exactly one of the two keys.
        if (m.problem.empty()) {
          entry["exports"] = m.exports;
        } else {
          entry["problem"] = m.problem;
        }
        missing.push_back(entry);
      }
    } else {
      indexes["error"] = r.indexError;
    }
    j["referenceIndexes"] = indexes;
    j["missingIndexes"] = missing;
  }
  j["sound"] = r.Sound();
  WriteJson(j, {"findings", "schemaProblems", "missingIndexes"}, out);
}

}  // namespace

ExitCode VerifyDatabase(const std::string& dbPath, const VerifyOptions& options,
                        std::ostream& out) {
  // With an error code passed in, is_regular_file returns false instead of throwing, so a path
  // that cannot be examined, like a directory, ends in the same kMissingFile error.
  std::error_code ec;
  // The library's check opens the path, which would create a missing file.
  if (!fs::is_regular_file(Path(dbPath), ec)) {
    throw ToolError(kMissingFile, "no database file " + dbPath);
  }
  const Report report = Examine(dbPath);
  if (options.json) {
    PrintJson(dbPath, report, out);
  } else {
    PrintText(dbPath, report, out);
  }
  return report.Sound() ? kOk : kProblems;
}

}  // namespace tvxtool
