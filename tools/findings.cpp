#include "findings.h"

#include <climits>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "engine.h"
#include "export_statements.h"
#include "text_helpers.h"

namespace tvxtool {
namespace {

using Table = std::vector<std::vector<std::string>>;

std::string Quoted(const std::string& name) {
  std::string out = "\"";
  for (char c : name) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

// The tables a trigger's body writes, in the order it names them. The
// body is read for its statements' keywords, which is enough for what
// triggers do; a name inside a string literal would count too.
std::vector<std::string> WrittenTables(const std::string& sql) {
  static const std::regex kWrite(
      R"((?:INSERT(?:\s+OR\s+\w+)?\s+INTO|REPLACE\s+INTO|UPDATE(?:\s+OR\s+\w+)?|DELETE\s+FROM)\s+("(?:[^"]|"")+"|\[[^\]]+\]|`[^`]+`|[\w.]+))",
      std::regex::icase);
  const std::size_t begin = Lower(sql).find("begin");
  const std::string body = begin == std::string::npos ? sql : sql.substr(begin);
  std::vector<std::string> tables;
  for (std::sregex_iterator m(body.begin(), body.end(), kWrite), end; m != end; ++m) {
    std::string name = (*m)[1].str();
    if (name.size() > 1 && (name[0] == '"' || name[0] == '[' || name[0] == '`')) {
      name = name.substr(1, name.size() - 2);
    }
    bool seen = false;
    for (const std::string& t : tables) seen = seen || Lower(t) == Lower(name);
    if (!seen) tables.push_back(name);
  }
  return tables;
}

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
void ReportTables(sqlite3* db, std::vector<std::string>* findings) {
  std::string error;
  Db reference = Open(":memory:", SQLITE_OPEN_READWRITE, &error);
  Table wanted;
  if (!reference || !Exec(reference.get(), kReferenceSchema, &error) ||
      !Rows(reference.get(), "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY rowid",
            &wanted, &error)) {
    findings->push_back("the reference schema built into the tool fails: " + error);
    return;
  }
  Table objects;
  if (!Rows(db, "SELECT name, type FROM sqlite_master WHERE type IN ('table', 'view')", &objects,
            &error)) {
    findings->push_back("the file's schema cannot be read: " + error);
    return;
  }
  std::map<std::string, std::string> kinds;  // name as the file spells it -> type
  for (const auto& o : objects) kinds[o[0]] = o[1];
  for (const auto& w : wanted) {
    const std::string& name = w[0];
    const auto kind = kinds.find(name);
    if (kind == kinds.end()) continue;  // the missing tables are reported above
    if (kind->second != "table") {
      findings->push_back(name + " is a " + kind->second + ", not a table");
      continue;
    }
    std::vector<std::string> expected;
    std::vector<std::string> actual;
    if (!Column(reference.get(), "SELECT name FROM pragma_table_info(?1)", &expected, &error,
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

// The file's own tables: name, and "1" for WITHOUT ROWID.
bool OwnTables(sqlite3* db, Table* tables, std::vector<std::string>* findings) {
  std::string error;
  if (Rows(db,
           "SELECT name, wr FROM pragma_table_list WHERE schema = 'main' AND type = 'table' "
           "AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\' ORDER BY name",
           tables, &error)) {
    return true;
  }
  findings->push_back("the file's tables cannot be listed: " + error);
  return false;
}

void ReportRowIds(sqlite3* db, const Table& tables, std::vector<std::string>* findings) {
  std::string error;
  for (const auto& t : tables) {
    if (t[1] == "1") {
      findings->push_back(t[0] + " is a WITHOUT ROWID table");
      continue;
    }
    std::vector<std::string> largest;
    if (!Column(db, "SELECT max(rowid) FROM " + Quoted(t[0]), &largest, &error)) continue;
    if (largest.empty() || largest[0] == "(null)") continue;
    if (std::stoll(largest[0]) > INT_MAX) {
      findings->push_back(t[0] + ": row ids up to " + largest[0] + ", beyond " +
                          std::to_string(INT_MAX) + ", which the exports cannot name");
    }
  }
}

// Stored values that hold a separator of result text (bytes 28, 29, 30):
// the library does not escape them, so a listing that returns such a value
// splits its row and says more rows than it declares.
void ReportSeparators(sqlite3* db, const Table& tables, std::vector<std::string>* findings) {
  std::string error;
  for (const auto& t : tables) {
    std::vector<std::string> columns;
    if (!Column(db, "SELECT name FROM pragma_table_info(?1)", &columns, &error, {t[0]}) ||
        columns.empty()) {
      continue;
    }
    std::vector<std::string> holds;
    std::string sums;
    for (const std::string& c : columns) {
      const std::string text = "CAST(" + Quoted(c) + " AS TEXT)";
      std::string test = "(";
      for (const char* byte : {"28", "29", "30"}) {
        test.append(test.size() > 1 ? " OR " : "").append("instr(").append(text);
        test.append(", char(").append(byte).append("))");
      }
      test += ")";
      holds.push_back(test);
      sums += (sums.empty() ? "" : ", ") + std::string("coalesce(sum(") + test + "), 0)";
    }
    Table counts;
    if (!Rows(db, "SELECT " + sums + " FROM " + Quoted(t[0]), &counts, &error) || counts.empty()) {
      findings->push_back(t[0] + ": values cannot be read: " + error);
      continue;
    }
    for (std::size_t c = 0; c < columns.size(); ++c) {
      const std::string& count = counts[0][c];
      if (count == "0") continue;
      std::string line = t[0] + "." + columns[c] + ": " + count +
                         (count == "1" ? " value" : " values") +
                         " holding a separator of result text (byte 28, 29 or 30), which splits "
                         "the rows of a listing";
      constexpr int kShownIds = 5;
      std::vector<std::string> ids;
      if (t[1] == "0" && Column(db,
                                "SELECT rowid FROM " + Quoted(t[0]) + " WHERE " + holds[c] +
                                    " ORDER BY rowid LIMIT " + std::to_string(kShownIds),
                                &ids, &error)) {
        line += " (row ids " + Join(ids) + (std::stoll(count) > kShownIds ? ", ...)" : ")");
      }
      findings->push_back(line);
    }
  }
}

}  // namespace

bool ReportFindings(sqlite3* db, std::ostream& out) {
  std::vector<std::string> findings;
  ReportTriggers(db, &findings);
  ReportTables(db, &findings);
  Table tables;
  if (OwnTables(db, &tables, &findings)) {
    ReportRowIds(db, tables, &findings);
    ReportSeparators(db, tables, &findings);
  }
  if (findings.empty()) {
    out << "  unlike the reference: nothing\n";
  } else {
    out << "  unlike the reference (findings, not damage):\n";
    for (const std::string& f : findings) out << "    " << f << '\n';
  }
  std::vector<std::string> quick;
  std::string error;
  if (!Column(db, "PRAGMA quick_check", &quick, &error)) {
    out << "  quick check could not run: " << error << '\n';
    return false;
  }
  if (quick.size() == 1 && quick[0] == "ok") {
    out << "  quick check: ok\n";
    return true;
  }
  out << "  quick check found problems:\n";
  for (const std::string& line : quick) out << "    " << line << '\n';
  return false;
}

}  // namespace tvxtool
