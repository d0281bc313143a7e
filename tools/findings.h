// What makes a file unlike the reference schema without damaging it, so
// that a support person sees at once that a file is odd; and the schema the
// engine cannot use, which is damage.
#pragma once

#include <sqlite3.h>

#include <string>
#include <vector>

#include "engine.h"

namespace tvxtool {

// The reference schema built into the tool, in memory, and its tables in
// the schema's order.
struct Reference {
  Db db;
  std::vector<std::string> tables;
};

// Throws ToolError(kProblems) when the built-in schema fails.
Reference LoadReference();

// Triggers and the tables each writes, views in place of tables, tables
// whose columns are missing, extra or in another order, WITHOUT ROWID
// tables, row ids that no int holds or below 1, and stored values that hold
// a separator of result text. Each a line; none for a file like the
// reference.
std::vector<std::string> Findings(sqlite3* db, const Reference& reference);

// The reference tables (or what stands in their place) whose reads or
// writes the engine cannot compile on this file, for example through an
// index on a function it does not know: every export's statement there
// fails. Each a line. Nothing is run: the statements are only prepared.
std::vector<std::string> SchemaProblems(sqlite3* db, const Reference& reference);

}  // namespace tvxtool
