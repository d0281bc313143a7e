/*
 * Asks the engine how it would run a statement and counts the whole-table reads in the answer:
 * ExplainQueryPlan fills the lines, and CountScans puts each through ScansATable.
 */
#include "plan.h"

#include <sqlite3.h>

#include <algorithm>
#include <memory>

namespace tvx_statements {

bool ExplainQueryPlan(sqlite3* db, const std::string& sql, bool onText,
                      std::vector<std::string>* lines) {
  // The setting stays on the connection, so each call sets it one way or the other.
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_QPSG, onText ? 1 : 0, nullptr);
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, ("EXPLAIN QUERY PLAN " + sql).c_str(), -1, &raw, nullptr) !=
      SQLITE_OK) {
    sqlite3_finalize(raw);
    return false;
  }
  const std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> statement(raw, sqlite3_finalize);
  for (int i = 1; i <= sqlite3_bind_parameter_count(raw); ++i) {
    sqlite3_bind_text(raw, i, "7", -1, SQLITE_STATIC);
  }
  // Cleared only once the statement is prepared; after a false return the caller's lines are as
  // they were.
  lines->clear();
  while (sqlite3_step(raw) == SQLITE_ROW) {
    const unsigned char* detail = sqlite3_column_text(raw, 3);
    lines->emplace_back(detail != nullptr ? reinterpret_cast<const char*>(detail) : "");
  }
  return true;
}

bool ScansATable(const std::string& line) {
  // "SCAN Items" counts, "SEARCH Items USING INDEX ..." does not, and a constant row reads no
  // table.
  return line.rfind("SCAN ", 0) == 0 && line != "SCAN CONSTANT ROW";
}

int CountScans(const std::vector<std::string>& lines) {
  return static_cast<int>(std::count_if(lines.begin(), lines.end(), ScansATable));
}

}  // namespace tvx_statements
