/*
 * Opens SQLite connections whose statements are timed, and runs SQL on them, reporting failure as
 * false or a null connection plus a message. Open ties one clock to each connection, and the trace
 * callback restarts it whenever a statement begins. Rows does the reading for Column, which in
 * turn serves IntegrityCheck, while Transaction works through Exec. Prepared statements are
 * finalized before each function returns, because sqlite3_close refuses a connection that still
 * has some.
 */
#include "engine.h"

#include <cstring>

#include "tolvexstore.h"

namespace tvxtool {
namespace {

using Statement = std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)>;

// Every statement's clock starts at its first step. A trigger's program
// starts within its statement (its text is then a comment) and keeps the
// statement's clock.
int StartClock(unsigned type, void* clock, void* /*statement*/, void* sql) {
  if (type == SQLITE_TRACE_STMT && std::strncmp(static_cast<const char*>(sql), "--", 2) != 0) {
    auto* c = static_cast<tvx::RunClock*>(clock);
    c->started = std::chrono::steady_clock::now();
    c->running = true;
  }
  return 0;
}

}  // namespace

Db Open(const std::string& path, int flags, std::string* error) {
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  // SQLite may hand back a connection even when opening fails, and it still has to be closed.
  // Taking ownership before rc is tested covers both ways out.
  Db db(raw, CloseDb{std::make_unique<tvx::RunClock>()});
  if (rc != SQLITE_OK) {
    *error = raw != nullptr ? sqlite3_errmsg(raw) : sqlite3_errstr(rc);
    return nullptr;
  }
  // The clock lives on the heap, so moving the Db leaves its address unchanged and the plain
  // pointers handed out below stay valid until the connection is closed.
  tvx::RunClock* clock = db.get_deleter().clock.get();
  tvx::Defend(raw, clock);
  sqlite3_trace_v2(raw, SQLITE_TRACE_STMT, StartClock, clock);
  return db;
}

// Call it before anything else runs on db, since SQLite keeps only the latest error. The bound is
// cut to whole seconds: 2500 ms would read as 2 s.
std::string EngineMessage(sqlite3* db) {
  std::string message = sqlite3_errmsg(db);
  if (sqlite3_errcode(db) == SQLITE_INTERRUPT) {
    message +=
        " (it ran past the bound of " +
        std::to_string(
            std::chrono::duration_cast<std::chrono::seconds>(tvx::StatementTimeBound()).count()) +
        " s on one statement)";
  }
  return message;
}

// Appends to rows without clearing it, and rows read before a failure stay there. Only the first
// statement of sql runs.
bool Rows(sqlite3* db, const std::string& sql, std::vector<std::vector<std::string>>* rows,
          std::string* error, const std::vector<std::string>& params) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &raw, nullptr) != SQLITE_OK) {
    *error = sqlite3_errmsg(db);
    return false;
  }
  const Statement statement(raw, sqlite3_finalize);
  for (std::size_t i = 0; i < params.size(); ++i) {
    // SQLite numbers parameters from 1, so params[0] fills ?1. SQLITE_TRANSIENT makes it take its
    // own copy of the text.
    sqlite3_bind_text(raw, static_cast<int>(i + 1), params[i].c_str(), -1, SQLITE_TRANSIENT);
  }
  int rc;
  while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
    std::vector<std::string>& row = rows->emplace_back();
    for (int c = 0; c < sqlite3_column_count(raw); ++c) {
      const unsigned char* text = sqlite3_column_text(raw, c);
      // A NULL column comes back as a null pointer, from which no string may be built.
      row.emplace_back(text != nullptr ? reinterpret_cast<const char*>(text) : TVX_NULL_TEXT);
    }
  }
  if (rc != SQLITE_DONE) {
    *error = EngineMessage(db);
    return false;
  }
  return true;
}

bool Integers(sqlite3* db, const std::string& sql, std::vector<std::optional<long long>>* values,
              std::string* error) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &raw, nullptr) != SQLITE_OK) {
    *error = sqlite3_errmsg(db);
    return false;
  }
  const Statement statement(raw, sqlite3_finalize);
  values->clear();
  // One step is enough, as only the first row is wanted; finalizing drops the rest.
  const int rc = sqlite3_step(raw);
  if (rc == SQLITE_ROW) {
    for (int c = 0; c < sqlite3_column_count(raw); ++c) {
      // The type is asked first because sqlite3_column_int64 would convert text to a number. A row
      // of 7, 'x', NULL gives 7 and two unset values, so positions still match the columns.
      values->push_back(sqlite3_column_type(raw, c) == SQLITE_INTEGER
                            ? std::optional<long long>(sqlite3_column_int64(raw, c))
                            : std::nullopt);
    }
  } else if (rc != SQLITE_DONE) {
    *error = EngineMessage(db);
    return false;
  }
  return true;
}

bool Column(sqlite3* db, const std::string& sql, std::vector<std::string>* values,
            std::string* error, const std::vector<std::string>& params) {
  std::vector<std::vector<std::string>> rows;
  const bool ok = Rows(db, sql, &rows, error, params);
  // Runs even when Rows failed, so values may hold part of the answer after a false.
  for (const auto& row : rows) values->push_back(row.empty() ? std::string() : row.front());
  return ok;
}

bool Compiles(sqlite3* db, const std::string& sql, std::string* error) {
  sqlite3_stmt* raw = nullptr;
  const int rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &raw, nullptr);
  // Finalizing the null statement left by a failed compile does nothing. Text with no statement in
  // it, such as a lone comment, compiles to null as well and counts as success.
  const Statement statement(raw, sqlite3_finalize);
  if (rc == SQLITE_OK) return true;
  *error = sqlite3_errmsg(db);
  return false;
}

// Stops at the first statement that fails; outside a transaction, the ones before it keep their
// effect.
bool Exec(sqlite3* db, const std::string& sql, std::string* error) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) == SQLITE_OK) return true;
  *error = sqlite3_errcode(db) == SQLITE_INTERRUPT || message == nullptr ? EngineMessage(db)
                                                                         : std::string(message);
  // The message was allocated by SQLite and has to go back through its own free, after the copy
  // above; null is accepted.
  sqlite3_free(message);
  return false;
}

Transaction::~Transaction() {
  // Needs the connection still open, so a Transaction must be destroyed before its Db.
  if (open_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

// Assigns and returns the same result: a BEGIN that fails leaves nothing to roll back.
bool Transaction::Begin(std::string* error) { return open_ = Exec(db_, begin_, error); }

bool Transaction::Commit(std::string* error) {
  // open_ stays true when COMMIT fails, for instance on a busy file, so the destructor still rolls
  // back.
  if (!Exec(db_, "COMMIT", error)) return false;
  open_ = false;
  return true;
}

bool IntegrityCheck(sqlite3* db, std::vector<std::string>* problems, std::string* error,
                    bool quick) {
  problems->clear();
  if (!Column(db, quick ? "PRAGMA quick_check" : "PRAGMA integrity_check", problems, error)) {
    // Drops lines read before the failure, so that they are not taken for a finished check.
    problems->clear();
    return false;
  }
  // A sound file answers with the single row ok, which is removed so that an empty list with true
  // means no problems.
  if (problems->size() == 1 && problems->front() == "ok") problems->clear();
  return true;
}

// With 13 problems it gives ten lines and then (3 lines more); with ten or fewer there is no
// closing line. Each line starts with a line break, so the result can be appended directly to a
// message.
std::string FirstProblemLines(const std::vector<std::string>& problems) {
  constexpr std::size_t kShown = 10;
  std::string lines;
  for (std::size_t i = 0; i < problems.size() && i < kShown; ++i) lines += "\n  " + problems[i];
  if (problems.size() > kShown) {
    lines += "\n  (" + std::to_string(problems.size() - kShown) + " lines more)";
  }
  return lines;
}

}  // namespace tvxtool
