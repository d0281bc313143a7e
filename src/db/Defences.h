// The engine's defences for a database file of unknown origin, on one
// connection. Every connection of the library takes them as it opens, and so
// may any other program of the project that opens such a file.
#pragma once

struct sqlite3;

namespace tvx {

struct RunClock;

// Silent, and reads nothing from the file, so it comes before the first
// statement. Where a clock is given, a statement fails once the clock has
// been running for StatementTimeBound() (CSqlStatement starts it at the
// first step); the clock must outlive the connection.
//
// A file's schema keeps every function and virtual table of the engine,
// except those that the engine never lets a schema use: docs/reliability.md
// lists them and why.
void Defend(sqlite3* db, RunClock* clock);

}  // namespace tvx
