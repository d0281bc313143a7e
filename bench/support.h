// What every benchmark of the library shares: the report stream, database
// files made from the reference schema, and the rows that the families use.
#pragma once

#include <sqlite3.h>

#include <ostream>
#include <string>

namespace bench {

// Sends file descriptor 1 to /dev/null, as a GUI host has it, so that the
// library's trace lines cost what they cost there. The report goes to the
// original standard output through Report().
void SendStdoutToNull();
std::ostream& Report();
int ReportFd();  // the original standard output

std::string SchemaSql();
std::string DataDir();

// Aborts with the engine's message: a benchmark on a broken file measures
// nothing.
void ExecOrDie(sqlite3* db, const std::string& sql);
void ExecOrDie(const std::string& path, const std::string& sql);
void CopyFileOrDie(const std::string& from, const std::string& to);
void RemoveDatabase(const std::string& path);  // with its -wal, -shm, -journal

// A fresh database from the given schema text at path.
void CreateDatabase(const std::string& path, const std::string& schemaSql);

// The journal mode that the file is in ("wal", "delete", ...).
std::string JournalMode(const std::string& path);

// A working copy of the scale database of that many items, for benchmarks
// that write: the cached file itself stays as generated.
std::string WorkingCopy(int items, const std::string& name);

}  // namespace bench
