// The engine's defences for a file of unknown origin and the bound on each
// statement's time: every connection to a host's file takes them, the
// library's and the tool's alike.
#pragma once

#include <chrono>

struct sqlite3;

namespace tvx {

// How long one statement may run, from its first step: ten times the
// longest statement over ten million items (about 25 s), so no sound file
// comes near it, while a file made to loop or to burn time fails its
// statement instead of holding the call for ever. Waiting on a busy file
// counts too.
constexpr std::chrono::milliseconds kStatementTimeBound{std::chrono::minutes(5)};

// When the statement running on a connection took its first step.
struct RunClock {
  std::chrono::steady_clock::time_point started{};
  bool running = false;
};

// The bound in force; tests shorten it so that they need not wait. Zero
// restores kStatementTimeBound. Safe to change from any thread.
void SetStatementTimeBound(std::chrono::milliseconds bound);
std::chrono::milliseconds StatementTimeBound();

// Turns the defences on for an open connection. Silent, and reads nothing
// from the file, so it comes before the first statement. Where a clock is
// given, a statement fails once the clock has been running for
// StatementTimeBound(); the clock must outlive the connection, and whoever
// steps a statement starts it (CSqlStatement at its first step).
//
// A file's schema keeps every function and virtual table of the engine,
// except those that the engine never lets a schema use: docs/reliability.md
// lists them and why.
void Defend(sqlite3* db, RunClock* clock);

}  // namespace tvx
