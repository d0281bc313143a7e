// What makes a file unlike the reference schema without damaging it: a
// support person sees at once that a file is odd.
#pragma once

#include <sqlite3.h>

#include <ostream>

namespace tvxtool {

// Triggers and the tables each writes, views in place of tables, tables
// whose columns are missing, extra or in another order, WITHOUT ROWID
// tables, row ids beyond INT_MAX, stored values that hold a separator of
// result text, and PRAGMA quick_check. Returns false only for damage
// (quick_check's findings or a file it cannot read).
bool ReportFindings(sqlite3* db, std::ostream& out);

}  // namespace tvxtool
