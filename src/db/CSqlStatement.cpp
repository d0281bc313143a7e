#include "db/CSqlStatement.h"

#include <sqlite3.h>

#include <atomic>
#include <utility>

#include "db/StatementCache.h"
#include "platform/platform.h"
#include "tolvexstore.h"

namespace tvx {
namespace {
constexpr const char kExecuteCaption[] = "CSqlStatement::Execute ";
std::atomic<PrepareObserver> g_observer{nullptr};
}  // namespace

void SetPrepareObserver(PrepareObserver observer) { g_observer.store(observer); }

CSqlStatement::CSqlStatement(const char* sql, sqlite3* db, Plan plan, RunClock* clock,
                             StatementCache* cache)
    : clock_(clock), plan_(plan), sql_(sql) {
  if (PrepareObserver observer = g_observer.load(std::memory_order_relaxed)) observer(sql, plan);
  if (db == nullptr) return;
  // The planner's stability guarantee is what keeps bound values out of the
  // plan; it is read when the statement is compiled, also again after its
  // values are bound, so a kept statement needs it as much as a new one.
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_QPSG, plan == Plan::kOnText ? 1 : 0, nullptr);
  if (cache != nullptr) {
    cache_ = cache;
    stmt_ = cache->Take(sql_, plan);
    if (stmt_ != nullptr) return;
  }
  // _v2 keeps the step's results of the first-generation call for Execute
  // and NextRow, and compiles the statement again after a schema change; _v3
  // is _v2 with the hint that a kept statement lives long.
  const unsigned flags = cache != nullptr ? SQLITE_PREPARE_PERSISTENT : 0;
  if (sqlite3_prepare_v3(db, sql, -1, flags, &stmt_, nullptr) != SQLITE_OK) {
    sqlite3_finalize(stmt_);
    stmt_ = nullptr;
  }
}

bool CSqlStatement::IsReadOnly() const {
  return stmt_ != nullptr && sqlite3_stmt_readonly(stmt_) != 0;
}

CSqlStatement::~CSqlStatement() {
  if (stmt_ != nullptr) {
    // Kept: the pair of lines of every prepared statement.
    platform::Trace("CSqlStatement Destructor.\ncalling sqlite3_finalize()\n");
    if (cache_ != nullptr) {
      cache_->Give(std::move(sql_), plan_, stmt_);
    } else {
      sqlite3_finalize(stmt_);
    }
  }
}

void CSqlStatement::ShowNotice(const char* prefix) const {
  std::string text(prefix);
  text.append(kExecuteCaption).append(" SQL: ").append(sql_);
  platform::ShowNotice(platform::NoticeKind::kStatement, kExecuteCaption, text);
}

void CSqlStatement::ShowFailure(int rc) {
  failed_ = true;
  // The low byte is the primary result code: the extended code 517 (SQLITE_BUSY_SNAPSHOT) masks to
  // 5, SQLITE_BUSY.
  switch (rc & 0xff) {
    case SQLITE_BUSY:
      ShowNotice("SQLITE_BUSY ");
      break;
    case SQLITE_MISUSE:
      ShowNotice("SQLITE_MISUSE ");
      break;
    default:
      ShowNotice("SQLITE_ERROR ");
      break;
  }
}

// Runs just before the first step, so compile and bind time do not count. Later steps leave the
// start time alone, so the bound covers the whole walk through the rows, not each step.
void CSqlStatement::StartClock() {
  if (clock_ == nullptr) return;
  clock_->started = std::chrono::steady_clock::now();
  clock_->running = true;
  clock_ = nullptr;  // once per statement
}

bool CSqlStatement::Execute() {
  if (stmt_ == nullptr) {
    onRow_ = false;
    ShowNotice("SQLITE_MISUSE ");
    return false;
  }
  const int rc = Step();
  switch (rc & 0xff) {
    case SQLITE_DONE:
      return true;
    case SQLITE_ROW:
      return false;
    default:
      ShowFailure(rc);
      return false;
  }
}

int CSqlStatement::Step() {
  onRow_ = false;
  if (stmt_ == nullptr) return SQLITE_MISUSE;
  StartClock();
  const int rc = sqlite3_step(stmt_);
  if ((rc & 0xff) == SQLITE_DONE) sqlite3_reset(stmt_);
  return rc;
}

bool CSqlStatement::NextRow() {
  onRow_ = false;
  // Stepping again after an error would make SQLite reset the statement and run it from the start,
  // so a failure is final here.
  if (stmt_ == nullptr || failed_) return false;
  StartClock();
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) {
    onRow_ = true;
    return true;
  }
  if (rc == SQLITE_DONE) {
    // The reset ends the read but keeps the bindings. Another call would start again at the first
    // row, so callers stop at the first false.
    sqlite3_reset(stmt_);
  } else {
    failed_ = true;
  }
  return false;
}

int CSqlStatement::ColumnCount() const {
  return stmt_ == nullptr ? 0 : sqlite3_column_count(stmt_);
}

const char* CSqlStatement::CurrentText(int column) const {
  // No current row and an SQL NULL both read as TVX_NULL_TEXT.
  if (!onRow_) return TVX_NULL_TEXT;
  const unsigned char* text = sqlite3_column_text(stmt_, column);
  return text == nullptr ? TVX_NULL_TEXT : reinterpret_cast<const char*>(text);
}

const char* CSqlStatement::ColumnText(int column) {
  // The engine's pointer dies with the next step; this copy lasts until the next ColumnText call
  // or the statement's end.
  columnText_ = CurrentText(column);
  return columnText_.c_str();
}

void CSqlStatement::AppendColumnText(int column, std::string& out) const {
  out.append(CurrentText(column));
}

bool CSqlStatement::BindText(int position, const char* text) {
  // Positions count from 0 here but from 1 in SQLite, so position 0 fills ?1. SQLITE_TRANSIENT
  // makes the engine copy the text, so the caller may free it after the call.
  return stmt_ != nullptr &&
         sqlite3_bind_text(stmt_, position + 1, text, -1, SQLITE_TRANSIENT) == SQLITE_OK;
}

bool CSqlStatement::BindInt(int position, int value) {
  return stmt_ != nullptr && sqlite3_bind_int(stmt_, position + 1, value) == SQLITE_OK;
}

bool CSqlStatement::BindDouble(int position, double value) {
  return stmt_ != nullptr && sqlite3_bind_double(stmt_, position + 1, value) == SQLITE_OK;
}

bool CSqlStatement::BindNull(int position) {
  return stmt_ != nullptr && sqlite3_bind_null(stmt_, position + 1) == SQLITE_OK;
}

}  // namespace tvx
