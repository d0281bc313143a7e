#include "db/Defences.h"

#include <sqlite3.h>

#include <atomic>

namespace tvx {
namespace {

std::atomic<long long> g_boundMs{0};

// Virtual-machine instructions between two looks at the clock: a few
// microseconds of work, so the look costs nothing measurable.
constexpr int kProgressInstructions = 10000;

int StatementOverran(void* clock) {
  const RunClock& c = *static_cast<const RunClock*>(clock);
  return c.running && std::chrono::steady_clock::now() - c.started > StatementTimeBound() ? 1 : 0;
}

}  // namespace

void SetStatementTimeBound(std::chrono::milliseconds bound) { g_boundMs.store(bound.count()); }

std::chrono::milliseconds StatementTimeBound() {
  const long long ms = g_boundMs.load(std::memory_order_relaxed);
  return ms > 0 ? std::chrono::milliseconds(ms) : kStatementTimeBound;
}

void Defend(sqlite3* db, RunClock* clock) {
  // The file may come from anywhere: no writes to the schema's own tables
  // and no other ways to damage the file on purpose, functions with side
  // effects kept out of the schema's views and triggers, each cell's size
  // checked against its page as the page is read.
  sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  sqlite3_exec(db, "PRAGMA cell_size_check = ON", nullptr, nullptr, nullptr);
  if (clock != nullptr) {
    sqlite3_progress_handler(db, kProgressInstructions, StatementOverran, clock);
  }
}

}  // namespace tvx
