#include "db/CDbSQLite.h"

#include <sqlite3.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>

#include "db/CSqlStatement.h"
#include "db/Defences.h"
#include "db/Durability.h"
#include "platform/platform.h"

namespace tvx {
namespace {
std::atomic<const Durability*> g_durability{&kDurability};

bool InDefaultJournalMode(sqlite3* db) {
  sqlite3_stmt* st = nullptr;
  bool isDefault = false;
  if (sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &st, nullptr) == SQLITE_OK &&
      sqlite3_step(st) == SQLITE_ROW) {
    const auto* mode = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    isDefault = mode != nullptr && std::strcmp(mode, "delete") == 0;
  }
  sqlite3_finalize(st);
  return isDefault;
}

}  // namespace

void SetDurability(const Durability* settings) {
  g_durability.store(settings != nullptr ? settings : &kDurability);
}

CDbSQLite::~CDbSQLite() {
  // Kept: these lines for every connection, opened or not, are part of the
  // trace that callers read.
  platform::Trace("CDbSQLite destructor.\n");
  if (db_ != nullptr) {
    platform::Trace("calling sqlite3_close()\n");
    sqlite3_close(db_);
  }
}

bool CDbSQLite::Open(const char* path, int holdTimeoutMs, platform::Access access) {
  // sqlite3_open's flags without the connection's own mutex: a connection
  // never leaves the call, so never the thread, that made it.
  const std::string name = platform::EnginePath(path);
  const char* vfs = holdTimeoutMs > 0 ? platform::HoldWaitingVfs(holdTimeoutMs, access) : nullptr;
  open_ = sqlite3_open_v2(name.c_str(), &db_,
                          SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                          vfs) == SQLITE_OK;
  if (open_) Defend(db_, &clock_);
  return open_;
}

void CDbSQLite::SetBusyTimeout(int milliseconds) {
  if (db_ == nullptr) return;  // only after a failed open, which gets no notice
  if (sqlite3_busy_timeout(db_, milliseconds) != SQLITE_OK) {
    platform::ShowLibraryNotice(platform::NoticeKind::kBusyTimeout,
                                "Cannot Set Busy Timeout on DB!!!");
  }
}

std::unique_ptr<CSqlStatement> CDbSQLite::Prepare(const char* sql, Plan plan) {
  errorKept_ = false;
  auto statement = std::make_unique<CSqlStatement>(sql, open_ ? db_ : nullptr, plan, &clock_);
  // The journal mode is known once the schema is: after the statement's own
  // compile has read it (waiting on a busy file as long as it may), the
  // settings read nothing and wait for nothing. After a failed compile they
  // wait for the next statement, so that the engine's message stays that
  // statement's. A connection that only reads commits nothing and pays
  // nothing.
  if (!durable_ && statement->IsPrepared() && !statement->IsReadOnly()) durable_ = MakeDurable();
  return statement;
}

bool CDbSQLite::MakeDurable() {
  const Durability& d = *g_durability.load(std::memory_order_relaxed);
  if (*d.journal != '\0' && InDefaultJournalMode(db_) &&
      sqlite3_exec(db_, d.journal, nullptr, nullptr, nullptr) != SQLITE_OK) {
    return false;
  }
  return *d.sync == '\0' || sqlite3_exec(db_, d.sync, nullptr, nullptr, nullptr) == SQLITE_OK;
}

bool CDbSQLite::RunStatement(const char* sql) { return Prepare(sql)->Execute(); }

const char* CDbSQLite::LastErrorText() {
  if (!errorKept_) errorText_ = sqlite3_errmsg(db_);
  return errorText_.c_str();
}

int CDbSQLite::LastInsertId() const {
  if (db_ == nullptr) return 0;
  auto low = static_cast<std::uint32_t>(sqlite3_last_insert_rowid(db_));
  return static_cast<int>(low);
}

int CDbSQLite::InsertedId() const {
  if (db_ == nullptr) return 0;
  const sqlite3_int64 id = sqlite3_last_insert_rowid(db_);
  return id < 1 || id > INT_MAX ? 0 : static_cast<int>(id);
}

bool CDbSQLite::Exec(const char* sql) {
  return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

Insertion CDbSQLite::Insert(CSqlStatement& statement) {
  using Outcome = Insertion::Outcome;
  if (!statement.IsPrepared()) {
    statement.Execute();  // its notice, as for any statement that cannot run
    return {Outcome::kFailed, 0};
  }
  // Outside a transaction the savepoint is one, and its release the commit
  // that the insert would have made on its own.
  const bool outermost = sqlite3_get_autocommit(db_) != 0;
  if (!Exec("SAVEPOINT tvx_insert")) {
    KeepError();
    statement.ShowFailure(sqlite3_extended_errcode(db_));
    return {Outcome::kFailed, 0};
  }
  const int rc = statement.Step();
  if ((rc & 0xff) != SQLITE_DONE) {
    Undo(outermost);
    if ((rc & 0xff) != SQLITE_ROW) statement.ShowFailure(rc);
    return {Outcome::kFailed, 0};
  }
  const bool inserted = sqlite3_changes(db_) > 0;
  const sqlite3_int64 rowId = inserted ? sqlite3_last_insert_rowid(db_) : 0;
  if (inserted && InsertedId() == 0) {
    Undo(outermost);
    return {Outcome::kRefused, rowId};
  }
  if (!Exec("RELEASE tvx_insert")) {
    const int commit = sqlite3_extended_errcode(db_);
    Undo(outermost);
    statement.ShowFailure(commit);
    return {Outcome::kFailed, 0};
  }
  return {inserted ? Outcome::kRow : Outcome::kNoRow, rowId};
}

void CDbSQLite::KeepError() {
  errorText_ = sqlite3_errmsg(db_);
  errorKept_ = true;
}

void CDbSQLite::Undo(bool outermost) {
  KeepError();
  if (sqlite3_get_autocommit(db_) != 0) return;  // the engine has rolled it all back
  if (outermost) {
    Exec("ROLLBACK");
  } else {
    Exec("ROLLBACK TO tvx_insert");
    Exec("RELEASE tvx_insert");
  }
}

}  // namespace tvx
