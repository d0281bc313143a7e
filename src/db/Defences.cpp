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
  // No writes to the schema's own tables or to the shadow tables of its
  // virtual tables, and no other ways to damage the file on purpose.
  sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  // The two functions that reach the process's memory and code: the engine
  // refuses them in any schema, and outside one the two-argument
  // fts3_tokenizer(), which installs a tokenizer from a pointer that the SQL
  // text makes up (Debian's engine has it on), and extension loading are
  // switched off. The schema's trust stays at the engine's default:
  // distrusting it refuses every function the engine does not mark
  // innocuous, the JSON ones among them, so that a sound file whose index
  // uses json() would not even load.
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_FTS3_TOKENIZER, 0, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
  // Each cell's size checked against its page as the page is read.
  sqlite3_exec(db, "PRAGMA cell_size_check = ON", nullptr, nullptr, nullptr);
  if (clock != nullptr) {
    sqlite3_progress_handler(db, kProgressInstructions, StatementOverran, clock);
  }
}

}  // namespace tvx
