// Making and checking database files. The library creates no tables, so
// the tool does that itself with the engine, from the reference schema.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "errors.h"

namespace tvxtool {

// --schema when given; else tolvexstore.sql next to the tool (build tree)
// or in the installed data folder. Throws kMissingFile.
std::string FindSchema(const std::string& explicitPath);

// Makes the file from the schema. Refuses (kRefused) a file that exists and
// is not empty; a failed creation leaves no file of its own behind.
void InitDatabase(const std::string& dbPath, const std::string& schemaPath, std::ostream& out);

// Runs the library's check and the engine's integrity check and reports.
ExitCode VerifyDatabase(const std::string& dbPath, std::ostream& out);

// Column names of a table, in their declared order; empty when unknown.
std::vector<std::string> TableColumnNames(const std::string& dbPath, const std::string& table);

}  // namespace tvxtool
