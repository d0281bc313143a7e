// How the engine plans a statement the library prepares, on a given file.
// Uses only the engine, so that the command-line tool can plan the same way.
#pragma once

#include <string>
#include <vector>

struct sqlite3;

namespace tvx_statements {

// The EXPLAIN QUERY PLAN lines of sql on db, planned as the library has the
// engine plan it: on the text alone (onText, the planner's stability
// guarantee on) or on the bound values. Every parameter is bound to the text
// 7: it serves as an id, a limit and a LIKE pattern without wildcards, the
// way callers pass their values, so a statement planned on its values gets
// the plan that callers get. False when sql cannot be prepared on db.
bool ExplainQueryPlan(sqlite3* db, const std::string& sql, bool onText,
                      std::vector<std::string>* lines);

// A plan line that reads a whole table, or the whole of one of its indexes.
bool ScansATable(const std::string& line);

int CountScans(const std::vector<std::string>& lines);

}  // namespace tvx_statements
