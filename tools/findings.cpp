#include "findings.h"

#include <algorithm>
#include <climits>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "errors.h"
#include "export_statements.h"
#include "text_helpers.h"

namespace tvxtool {
namespace {

using Table = std::vector<std::vector<std::string>>;

// The tables a trigger's body writes, in the order it names them. The
// body is read for its statements' keywords, which is enough for what
// triggers do; a name inside a string literal would count too.
std::vector<std::string> WrittenTables(const std::string& sql) {
  static const std::regex kWrite(
      R"((?:INSERT(?:\s+OR\s+\w+)?\s+INTO|REPLACE\s+INTO|UPDATE(?:\s+OR\s+\w+)?|DELETE\s+FROM)\s+("(?:[^"]|"")+"|\[[^\]]+\]|`[^`]+`|[\w.]+))",
      std::regex::icase);
  // The head of a trigger names the event it fires on, and AFTER UPDATE ON Items would match as a
  // write to a table called ON. The search therefore starts at the first "begin"; a text without
  // one is read whole.
  const std::size_t begin = Lower(sql).find("begin");
  const std::string body = begin == std::string::npos ? sql : sql.substr(begin);
  std::vector<std::string> tables;
  for (std::sregex_iterator m(body.begin(), body.end(), kWrite), end; m != end; ++m) {
    std::string name = (*m)[1].str();
    // Drops the delimiters, so that [Items], "Items" and Items count as one table in the
    // comparison below.
    if (name.size() > 1 && (name[0] == '"' || name[0] == '[' || name[0] == '`')) {
      name = name.substr(1, name.size() - 2);
    }
    bool seen = false;
    for (const std::string& t : tables) seen = seen || Lower(t) == Lower(name);
    // A searched vector instead of a set keeps the order of first mention and the spelling used
    // there.
    if (!seen) tables.push_back(name);
  }
  return tables;
}

// Each trigger yields one line, also when it writes nothing. For a trigger on Items that writes
// Items and Log, both are listed as written and Log alone is repeated as another table.
void ReportTriggers(sqlite3* db, std::vector<std::string>* findings) {
  Table triggers;
  std::string error;
  if (!Rows(db,
            "SELECT name, tbl_name, sql FROM sqlite_master WHERE type = 'trigger' ORDER BY name",
            &triggers, &error)) {
    findings->push_back("triggers cannot be read: " + error);
    return;
  }
  for (const auto& t : triggers) {
    const std::vector<std::string> written = WrittenTables(t[2]);
    std::string line = "trigger " + t[0] + " on " + t[1] + ": ";
    line += written.empty() ? "writes nothing" : "writes " + Join(written);
    std::vector<std::string> others;
    for (const std::string& w : written) {
      if (Lower(w) != Lower(t[1])) others.push_back(w);
    }
    if (!others.empty()) line += " (another table than its own: " + Join(others) + ")";
    findings->push_back(line);
  }
}

// Columns of each reference table the file has as a table: missing, extra,
// or the same ones in another order (the SELECT * exports hand out the
// file's order). A view or another kind of object in a table's place.
void ReportTables(sqlite3* db, const Reference& reference, std::vector<std::string>* findings) {
  std::string error;
  Table objects;
  if (!Rows(db, "SELECT name, type FROM sqlite_master WHERE type IN ('table', 'view')", &objects,
            &error)) {
    findings->push_back("the file's schema cannot be read: " + error);
    return;
  }
  std::map<std::string, std::string> kinds;  // name as the file spells it -> type
  for (const auto& o : objects) kinds[o[0]] = o[1];
  for (const std::string& name : reference.tables) {
    const auto kind = kinds.find(name);
    if (kind == kinds.end()) continue;  // the missing tables are reported above
    if (kind->second != "table") {
      findings->push_back(name + " is a " + kind->second + ", not a table");
      continue;
    }
    std::vector<std::string> expected;
    std::vector<std::string> actual;
    if (!Column(reference.db.get(), "SELECT name FROM pragma_table_info(?1)", &expected, &error,
                {name}) ||
        !Column(db, "SELECT name FROM pragma_table_info(?1)", &actual, &error, {name})) {
      std::string line = name;
      line.append(": columns cannot be read: ").append(error);
      findings->push_back(line);
      continue;
    }
    std::set<std::string> has;
    std::set<std::string> wants;
    for (const std::string& c : actual) has.insert(Lower(c));
    for (const std::string& c : expected) wants.insert(Lower(c));
    std::vector<std::string> missing;
    std::vector<std::string> extra;
    for (const std::string& c : expected) {
      if (has.count(Lower(c)) == 0) missing.push_back(c);
    }
    for (const std::string& c : actual) {
      if (wants.count(Lower(c)) == 0) extra.push_back(c);
    }
    if (!missing.empty()) findings->push_back(name + ": columns missing: " + Join(missing));
    if (!extra.empty())
      findings->push_back(name + ": columns not in the reference: " + Join(extra));
    if (missing.empty() && extra.empty()) {
      bool same = true;
      for (std::size_t k = 0; k < expected.size(); ++k) {
        same = same && Lower(expected[k]) == Lower(actual[k]);
      }
      if (!same) findings->push_back(name + ": columns in another order: " + Join(actual));
    }
  }
}

// A name the row id answers to: a column may take rowid, oid or _rowid_
// for itself, and then that name reads the column.
std::string RowIdName(sqlite3* db, const std::string& table) {
  std::vector<std::string> columns;
  std::string error;
  Column(db, "SELECT lower(name) FROM pragma_table_xinfo(?1)", &columns, &error, {table});
  for (const char* name : {"rowid", "oid", "_rowid_"}) {
    if (std::find(columns.begin(), columns.end(), name) == columns.end()) return name;
  }
  return "";
}

// The file's own tables: name, and "1" for WITHOUT ROWID. A failure is
// said once, as a finding.
Table OwnTables(sqlite3* db, std::vector<std::string>* findings) {
  Table tables;
  std::string error;
  if (!Rows(db,
            "SELECT name, wr FROM pragma_table_list WHERE schema = 'main' AND type = 'table' "
            "AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\' ORDER BY name",
            &tables, &error)) {
    findings->push_back("the file's tables cannot be listed: " + error);
  }
  return tables;
}

void ReportRowIds(sqlite3* db, const Table& tables, std::vector<std::string>* findings) {
  std::string error;
  for (const auto& t : tables) {
    const std::string& table = t[0];
    if (t[1] == "1") {
      findings->push_back(table + " is a WITHOUT ROWID table");
      continue;
    }
    const std::string id = RowIdName(db, table);
    if (id.empty()) {
      findings->push_back(table +
                          ": its columns named rowid, oid and _rowid_ hide the row ids from "
                          "verify");
      continue;
    }
    // Each bound read apart, so that the engine takes it from an end of the table.
    std::string sql = "SELECT (SELECT min(";
    sql.append(id).append(") FROM ").append(QuotedName(table)).append("), (SELECT max(");
    sql.append(id).append(") FROM ").append(QuotedName(table)).append(")");
    std::vector<std::optional<long long>> ends;
    if (!Integers(db, sql, &ends, &error) || ends.size() != 2) continue;
    if (ends[1] && *ends[1] > INT_MAX) {
      findings->push_back(table + ": row ids up to " + std::to_string(*ends[1]) + ", beyond " +
                          std::to_string(INT_MAX) + ", which the exports cannot name");
    }
    if (ends[0] && *ends[0] < INT_MIN) {
      findings->push_back(table + ": row ids down to " + std::to_string(*ends[0]) + ", beyond " +
                          std::to_string(INT_MIN) + ", which the exports cannot name");
    } else if (ends[0] && *ends[0] < 1) {
      findings->push_back(table + ": row ids down to " + std::to_string(*ends[0]) +
                          ", below 1, which the exports never hand out (an answer of such an "
                          "id reads as a failure)");
    }
  }
}

// What the engine has in a reference table's place, by the name the
// exports use (the engine's names ignore letter case); empty when nothing.
std::string KindOf(sqlite3* db, const std::string& name) {
  std::vector<std::string> kinds;
  std::string error;
  Column(db,
         "SELECT type FROM pragma_table_list WHERE schema = 'main' AND name = ?1 COLLATE NOCASE",
         &kinds, &error, {name});
  return kinds.empty() ? std::string() : kinds.front();
}

// The columns a statement may name: neither hidden nor generated.
std::vector<std::string> OrdinaryColumns(sqlite3* db, const std::string& table) {
  std::vector<std::string> columns;
  std::string error;
  Column(db, "SELECT name FROM pragma_table_xinfo(?1) WHERE hidden = 0", &columns, &error, {table});
  return columns;
}

// Stored values that hold a separator of result text (bytes 28, 29, 30):
// the library does not escape them, so a listing that returns such a value
// splits its row and says more rows than it declares. Only tables are read:
// a view could run for ever.
void ReportSeparators(sqlite3* db, const Table& tables, std::vector<std::string>* findings) {
  std::string error;
  constexpr int kShownIds = 5;
  for (const auto& t : tables) {
    const std::string& table = t[0];
    std::vector<std::string> columns;
    Column(db, "SELECT name FROM pragma_table_info(?1)", &columns, &error, {table});
    if (columns.empty()) continue;
    std::vector<std::string> holds;  // a test a column
    std::string sql = "SELECT ";
    for (const std::string& c : columns) {
      const std::string text = "CAST(" + QuotedName(c) + " AS TEXT)";
      std::string test = "(";
      const char* joiner = "";
      for (const char* byte : {"28", "29", "30"}) {
        test.append(joiner).append("instr(").append(text).append(", char(").append(byte);
        test.append(")) > 0");
        joiner = " OR ";
      }
      test.append(")");
      sql.append(holds.empty() ? "" : ", ").append("count(*) FILTER (WHERE ").append(test);
      sql.append(")");
      holds.push_back(test);
    }
    sql.append(" FROM ").append(QuotedName(table));
    std::vector<std::optional<long long>> counts;
    if (!Integers(db, sql, &counts, &error) || counts.size() != columns.size()) {
      std::string line = table;
      line.append(": values cannot be read: ").append(error);
      findings->push_back(line);
      continue;
    }
    const std::string id = t[1] == "1" ? std::string() : RowIdName(db, table);
    for (std::size_t k = 0; k < columns.size(); ++k) {
      if (!counts[k] || *counts[k] == 0) continue;
      std::string line = table + "." + columns[k] + ": " + std::to_string(*counts[k]);
      line.append(*counts[k] == 1 ? " value" : " values")
          .append(
              " holding a separator of result text (byte 28, 29 or 30), which splits the "
              "rows of a listing");
      std::string first = "SELECT ";
      first.append(id).append(" FROM ").append(QuotedName(table)).append(" WHERE ");
      first.append(holds[k]).append(" ORDER BY ").append(id).append(" LIMIT ");
      first.append(std::to_string(kShownIds));
      std::vector<std::string> ids;
      if (!id.empty() && Column(db, first, &ids, &error)) {
        line.append(" (row ids ").append(Join(ids)).append(*counts[k] > kShownIds ? ", ...)" : ")");
      }
      findings->push_back(line);
    }
  }
}

}  // namespace

Reference LoadReference() {
  Reference reference;
  std::string error;
  reference.db = Open(":memory:", SQLITE_OPEN_READWRITE, &error);
  if (!reference.db || !Exec(reference.db.get(), kReferenceSchema, &error) ||
      !Column(reference.db.get(),
              "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY rowid",
              &reference.tables, &error)) {
    throw ToolError(kProblems, "the reference schema built into the tool fails: " + error);
  }
  return reference;
}

std::vector<std::string> Findings(sqlite3* db, const Reference& reference) {
  std::vector<std::string> findings;
  ReportTriggers(db, &findings);
  ReportTables(db, reference, &findings);
  const Table tables = OwnTables(db, &findings);
  ReportRowIds(db, tables, &findings);
  ReportSeparators(db, tables, &findings);
  return findings;
}

std::vector<std::string> SchemaProblems(sqlite3* db, const Reference& reference) {
  std::vector<std::string> problems;
  for (const std::string& table : reference.tables) {
    const std::string kind = KindOf(db, table);
    if (kind.empty()) continue;  // missing: reported with the tables
    const std::string name = QuotedName(table);
    std::vector<std::pair<const char*, std::string>> statements = {
        {"a read", "SELECT * FROM " + name}};
    if (kind == "table") {
      statements.emplace_back("an insert", "INSERT INTO " + name + " DEFAULT VALUES");
      std::string update;
      for (const std::string& c : OrdinaryColumns(db, table)) {
        update += (update.empty() ? "UPDATE " + name + " SET " : ", ") + QuotedName(c) + " = " +
                  QuotedName(c);
      }
      if (!update.empty()) statements.emplace_back("an update", update);
      statements.emplace_back("a delete", "DELETE FROM " + name);
    }
    for (const auto& [what, sql] : statements) {
      std::string error;
      if (!Compiles(db, sql, &error)) {
        std::string line = table;
        line.append(": ").append(what).append(" does not compile: ").append(error);
        problems.push_back(line);
      }
    }
  }
  return problems;
}

}  // namespace tvxtool
