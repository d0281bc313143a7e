/*
 * Compares the reference schema's indexes with a file's own and works out which exports scan
 * tables for want of each one it lacks. FindMissingIndexes reads the file but tries each candidate
 * in an in-memory copy of its schema and statistics, under a savepoint that is undone before the
 * next, so each is judged against the file's own indexes alone. The scan counts taken in that copy
 * before the first candidate are the baseline; a lookup counts for an index when its scans drop
 * below it. Describe and PrintMissing turn the resulting report into text.
 */
#include "indexes.h"

#include <algorithm>
#include <memory>
#include <regex>
#include <set>
#include <sstream>

#include "engine.h"
#include "errors.h"
#include "export_statements.h"
#include "findings.h"
#include "plan.h"
#include "text_helpers.h"
#include "tolvexstore.h"

namespace tvxtool {
namespace {

struct KeyColumn {
  std::string name;  // "(null)" for an expression
  std::string collation;
  // A column shown as TVX_NULL_TEXT equals nothing, not even itself, because two expressions
  // cannot be told apart by that text. An index on an expression is therefore not recognised as
  // present.
  bool operator==(const KeyColumn& o) const {
    return name != TVX_NULL_TEXT && Lower(name) == Lower(o.name) &&
           Lower(collation) == Lower(o.collation);
  }
};

// key = 1 leaves out the extra columns, such as the row id, that SQLite appends to an index; seqno
// order matters because Covers compares position by position.
std::vector<KeyColumn> KeyColumns(sqlite3* db, const std::string& index) {
  std::vector<std::vector<std::string>> rows;
  std::string error;
  Rows(db, "SELECT name, coll FROM pragma_index_xinfo(?1) WHERE key = 1 ORDER BY seqno", &rows,
       &error, {index});
  std::vector<KeyColumn> columns;
  columns.reserve(rows.size());
  for (const auto& row : rows) columns.push_back({row[0], row[1]});
  return columns;
}

// Existing (a, b, c) covers wanted (a, b) but not (b, a). The size test comes first, since
// std::equal would otherwise read past the end of a shorter existing list.
bool Covers(const std::vector<KeyColumn>& existing, const std::vector<KeyColumn>& wanted) {
  return existing.size() >= wanted.size() &&
         std::equal(wanted.begin(), wanted.end(), existing.begin());
}

// The file's schema without its rows, in memory: the engine plans a
// statement from the schema and the statistics alone, so a candidate index
// can be tried there without writing to the file or building it over its
// rows.
Db SchemaCopy(sqlite3* file, const std::string& dbPath) {
  std::string error;
  std::vector<std::vector<std::string>> objects;
  // Rows without sql are automatic indexes, which come back with their table's constraints. SQLite
  // refuses to create names that begin with sqlite_, so those are left out too; the escape makes
  // the underscore literal.
  if (!Rows(file,
            "SELECT sql FROM sqlite_master WHERE sql IS NOT NULL"
            " AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\' ORDER BY rowid",
            &objects, &error)) {
    throw ToolError(kProblems, "cannot read the schema of " + dbPath + ": " + error);
  }
  Db copy = Open(":memory:", SQLITE_OPEN_READWRITE, &error);
  if (!copy) throw ToolError(kProblems, "cannot plan the statements: " + error);
  // The texts come from the file: as the engine does when it loads a schema,
  // the copy runs only the first statement of each, and only a CREATE, and
  // it attaches nothing.
  sqlite3_limit(copy.get(), SQLITE_LIMIT_ATTACHED, 0);
  static const std::regex create(R"(^\s*CREATE\s)", std::regex::icase);
  for (const auto& object : objects) {
    const std::string& sql = object[0];
    if (!std::regex_search(sql, create)) continue;
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(copy.get(), sql.c_str(), -1, &raw, nullptr) != SQLITE_OK) continue;
    // Finalizes the statement at the end of each turn, before the next object is prepared.
    const std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> statement(raw, sqlite3_finalize);
    // An object the engine cannot make here (a virtual table of an unknown
    // module) only leaves the statements that use it unplanned.
    sqlite3_step(raw);
  }
  std::vector<std::vector<std::string>> stats;
  // sqlite_stat1 cannot be made with CREATE TABLE, so ANALYZE makes it and the DELETE empties it
  // for the file's figures. A file without statistics skips this, and its copy is planned without
  // them too.
  if (Rows(file, "SELECT tbl, idx, stat FROM sqlite_stat1", &stats, &error) && !stats.empty() &&
      Exec(copy.get(), "ANALYZE; DELETE FROM sqlite_stat1", &error)) {
    for (const auto& s : stats) {
      std::vector<std::vector<std::string>> none;
      Rows(copy.get(), "INSERT INTO sqlite_stat1 VALUES (?1, ?2, ?3)", &none, &error, s);
    }
    Exec(copy.get(), "ANALYZE sqlite_schema", &error);  // reloads the statistics
  }
  return copy;
}

// The number of scans in the statement's plan, or -1 when it cannot be planned; callers must not
// take -1 for fewer scans.
int Scans(sqlite3* db, const ExportStatement& statement) {
  std::vector<std::string> plan;
  if (!tvx_statements::ExplainQueryPlan(db, statement.sql, statement.onText, &plan)) return -1;
  return tvx_statements::CountScans(plan);
}

// taken must hold lowercased names, as SQLite ignores case in them. With ItemsByHashOwner and
// ItemsByHashOwner_2 taken, the result is ItemsByHashOwner_3.
std::string FreeName(const std::string& name, const std::set<std::string>& taken) {
  if (!taken.count(Lower(name))) return name;
  for (int k = 2;; ++k) {
    std::string candidate = name + "_" + std::to_string(k);
    if (!taken.count(Lower(candidate))) return candidate;
  }
}

// Swaps only the name: $1 keeps everything up to it and $4 the ON after it. The old name must hold
// no white space, or the pattern does not match and the text comes back unchanged.
std::string Renamed(const std::string& sql, const std::string& name) {
  static const std::regex head(
      R"(^(CREATE\s+(UNIQUE\s+)?INDEX\s+(IF\s+NOT\s+EXISTS\s+)?)\S+(\s+ON\b))", std::regex::icase);
  return std::regex_replace(sql, head, "$1" + QuotedName(name) + "$4",
                            std::regex_constants::format_first_only);
}

}  // namespace

std::size_t IndexReport::Addable() const {
  return static_cast<std::size_t>(std::count_if(
      missing.begin(), missing.end(), [](const MissingIndex& m) { return m.problem.empty(); }));
}

IndexReport FindMissingIndexes(sqlite3* db, const std::string& dbPath, const Reference& loaded) {
  std::string error;
  sqlite3* reference = loaded.db.get();
  std::vector<std::vector<std::string>> wanted;
  if (!Rows(reference,
            "SELECT name, tbl_name, sql FROM sqlite_master"
            " WHERE type = 'index' AND sql IS NOT NULL ORDER BY rowid",
            &wanted, &error)) {
    throw ToolError(kProblems, "the reference schema built into the tool fails: " + error);
  }
  std::vector<std::string> names;
  // Names of all kinds are read, not just of indexes, because an index cannot share a name with a
  // table either.
  if (!Column(db, "SELECT name FROM sqlite_master", &names, &error)) {
    throw ToolError(kProblems, "cannot read the schema of " + dbPath + ": " + error);
  }
  std::set<std::string> taken;
  for (const std::string& n : names) taken.insert(Lower(n));
  Db copy = SchemaCopy(db, dbPath);

  // The lookups that scan a table on the file, and how many tables each
  // scans in the copy, for the comparison with a candidate index present.
  std::vector<std::pair<const ExportStatement*, int>> scanning;
  for (std::size_t i = 0; i < kExportStatementCount; ++i) {
    const ExportStatement& s = kExportStatements[i];
    // The file itself decides whether a lookup scans; the copy then gives the baseline. A
    // statement that cannot be planned on either is dropped.
    if (Scans(db, s) <= 0) continue;
    const int inCopy = Scans(copy.get(), s);
    if (inCopy > 0) scanning.emplace_back(&s, inCopy);
  }

  IndexReport report;
  report.referenceCount = wanted.size();
  for (const auto& w : wanted) {
    MissingIndex m;
    m.name = w[0];
    m.table = w[1];
    m.addedName = FreeName(m.name, taken);
    m.createSql = m.addedName == m.name ? w[2] : Renamed(w[2], m.addedName);
    const std::vector<KeyColumn> columns = KeyColumns(reference, m.name);
    for (const KeyColumn& c : columns) {
      m.columns += (m.columns.empty() ? "" : ", ") + c.name;
      if (Lower(c.collation) != "binary") m.columns += " COLLATE " + c.collation;
    }
    if (!Exec(copy.get(), "SAVEPOINT candidate", &error)) {
      throw ToolError(kProblems, "cannot plan the statements: " + error);
    }
    if (!Exec(copy.get(), m.createSql, &error)) {
      // Keeps the message before the rollback below reuses the error variable.
      m.problem = error;
      report.missing.push_back(m);
      Exec(copy.get(), "ROLLBACK TO candidate; RELEASE candidate", &error);
      continue;
    }
    // As the index would be on this file: a column's own collation applies
    // where the reference names none.
    const std::vector<KeyColumn> added = KeyColumns(copy.get(), m.addedName);
    std::vector<std::string> own;
    Column(copy.get(), "SELECT name FROM pragma_index_list(?1) WHERE partial = 0", &own, &error,
           {m.table});
    const bool present = std::any_of(own.begin(), own.end(), [&](const std::string& index) {
      // The candidate is itself in the list by now and would cover itself, hence the test on its
      // name.
      return Lower(index) != Lower(m.addedName) && Covers(KeyColumns(copy.get(), index), added);
    });
    if (!present) {
      std::set<std::string> exports;
      for (const auto& [statement, scans] : scanning) {
        const int with = Scans(copy.get(), *statement);
        // With a baseline of 2 scans, a plan with 1 counts for the index; one with 2, or one that
        // fails (-1), does not.
        if (with < 0 || with >= scans) continue;
        std::istringstream list(statement->exports);
        for (std::string e; list >> e;) exports.insert(e);
      }
      m.exports.assign(exports.begin(), exports.end());
      report.missing.push_back(m);
    }
    // ROLLBACK TO removes the index but leaves the savepoint open; RELEASE closes it.
    Exec(copy.get(), "ROLLBACK TO candidate; RELEASE candidate", &error);
  }
  return report;
}

std::string Describe(const MissingIndex& index) {
  std::string text = index.name + " ON " + index.table + " (" + index.columns + ")";
  if (index.addedName != index.name) {
    text += ", as " + index.addedName + " (the file uses the name " + index.name + ")";
  }
  return text;
}

void PrintMissing(const IndexReport& report, const std::string& exportsLabel, std::ostream& out) {
  for (const MissingIndex& m : report.missing) {
    if (!m.problem.empty()) {
      out << "    " << Describe(m) << ": cannot be added: " << m.problem << '\n';
      continue;
    }
    out << "    " << Describe(m) << '\n';
    if (m.exports.empty()) {
      out << "      (no lookup of the exports scans a table without it on this file)\n";
      continue;
    }
    out << "      " << exportsLabel << ": " << Join(m.exports) << '\n';
  }
}

}  // namespace tvxtool
