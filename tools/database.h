// Making database files. The library creates no tables, so the tool does
// that itself with the engine, from the reference schema built into it.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "errors.h"

namespace tvxtool {

struct Schema {
  std::string text;
  std::string source;  // the file it was read from, or the built-in's name
};

// --schema FILE when given (kMissingFile when it cannot be read), else the
// reference schema built into the tool.
Schema LoadSchema(const std::string& explicitPath);

// Makes the file from the schema, then runs mark (statements of the
// caller's, such as demo's mark on its files). Refuses (kRefused) a file
// that exists and is not empty, and a missing folder (kMissingFile). The
// schema runs in one transaction, but for the settings (PRAGMA) it begins
// with, which run first, and its own BEGIN and COMMIT, which are left out:
// a failed init leaves the file as it found it, and a file it made is
// removed again.
void InitDatabase(const std::string& dbPath, const Schema& schema, std::ostream& out,
                  const std::string& mark = "");

// Column names of a table, in their declared order; empty when unknown.
std::vector<std::string> TableColumnNames(const std::string& dbPath, const std::string& table);

}  // namespace tvxtool
