// The reference schema's indexes against a file's own: which the file lacks
// and which exports' lookups scan a table without each. The lookups are the
// statements the exports really prepare (export_statements.h), planned with
// EXPLAIN QUERY PLAN on the file itself.
#pragma once

#include <sqlite3.h>

#include <ostream>
#include <string>
#include <vector>

#include "findings.h"

namespace tvxtool {

struct MissingIndex {
  std::string name;  // as the reference schema names it
  std::string table;
  std::string columns;               // "FileHash, TUserID"; a collation other than BINARY is named
  std::string addedName;             // the name it gets: the reference one unless the file uses it
  std::string createSql;             // the statement that adds it
  std::string problem;               // set: it cannot be added, for this reason of the engine's
  std::vector<std::string> exports;  // whose lookups scan a table without it, sorted
};

struct IndexReport {
  std::size_t referenceCount = 0;
  std::vector<MissingIndex> missing;  // in the order of the reference schema
  std::size_t Addable() const;
};

// An index of the file counts as present when it is on the same table, is not
// partial, and its leading key columns are the reference index's columns in
// the same order, with the same collations, whatever its name. db may be
// read-only: nothing is written to the file. Throws ToolError(kProblems)
// when the file's schema cannot be read. loaded is LoadReference()'s.
IndexReport FindMissingIndexes(sqlite3* db, const std::string& dbPath, const Reference& loaded);

// "ItemsByHashOwner ON Items (FileHash, TUserID)", and the name it gets when
// that differs.
std::string Describe(const MissingIndex& index);

// The missing indexes, one a line, each followed by its exports under
// the given label, or by why it cannot be added.
void PrintMissing(const IndexReport& report, const std::string& exportsLabel, std::ostream& out);

}  // namespace tvxtool
