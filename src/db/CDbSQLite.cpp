#include "db/CDbSQLite.h"

#include <sqlite3.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <string>
#include <utility>

#include "db/CSqlStatement.h"
#include "db/Defences.h"
#include "db/Durability.h"
#include "platform/platform.h"
#include "tolvexstore.h"

namespace tvx {
namespace {
std::atomic<const Durability*> g_durability{&kDurability};

// The connection's journal mode, as the engine names it ("delete", "wal",
// ...); empty when it cannot be read.
std::string JournalMode(sqlite3* db) {
  sqlite3_stmt* st = nullptr;
  std::string mode;
  if (sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &st, nullptr) == SQLITE_OK &&
      sqlite3_step(st) == SQLITE_ROW) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    if (text != nullptr) mode = text;
  }
  sqlite3_finalize(st);
  return mode;
}

}  // namespace

void SetDurability(const Durability* settings) {
  g_durability.store(settings != nullptr ? settings : &kDurability);
}

CDbSQLite::~CDbSQLite() {
  if (lender_ != nullptr) {
    // The call is done with the connection: its statements are back in the
    // cache, reset, and a batch that the engine ended on the way is lost.
    --lender_->borrowers_;
    lender_->CheckBatch();
    if (lender_->borrowers_ == 0) {
      lender_->clock_.running = false;
      if (!lender_->batch_) lender_->LetJournalGo();
    }
    return;
  }
  if (refused_) return;
  // Kept: these lines for every connection, opened or not, are part of the
  // trace that callers read.
  if (!quiet_) platform::Trace("CDbSQLite destructor.\n");
  cache_.reset();  // the engine closes a connection only once its statements are gone
  if (db_ != nullptr) {
    if (!quiet_) platform::Trace("calling sqlite3_close()\n");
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
  sqlite3* db = Handle();
  if (db == nullptr) return;  // only after a failed open, which gets no notice
  if (sqlite3_busy_timeout(db, milliseconds) != SQLITE_OK) {
    platform::ShowLibraryNotice(platform::NoticeKind::kBusyTimeout,
                                "Cannot Set Busy Timeout on DB!!!");
  }
}

std::unique_ptr<CSqlStatement> CDbSQLite::Prepare(const char* sql, Plan plan) {
  errorKept_ = false;
  CDbSQLite& owner = Owner();
  owner.CheckBatch();
  auto statement = std::make_unique<CSqlStatement>(sql, open_ ? owner.db_ : nullptr, plan,
                                                   &owner.clock_, owner.cache_.get());
  // The journal mode is known once the schema is: after the statement's own
  // compile has read it (waiting on a busy file as long as it may), the
  // settings read nothing and wait for nothing. After a failed compile they
  // wait for the next statement, so that the engine's message stays that
  // statement's. A connection that only reads commits nothing and pays
  // nothing.
  if (!owner.durable_ && statement->IsPrepared() && !statement->IsReadOnly()) {
    owner.durable_ = owner.MakeDurable();
  }
  return statement;
}

bool CDbSQLite::MakeDurable() {
  const Durability& d = *g_durability.load(std::memory_order_relaxed);
  if (*d.journal != '\0' && JournalMode(db_) == "delete") {
    if (sqlite3_exec(db_, d.journal, nullptr, nullptr, nullptr) != SQLITE_OK) return false;
    journalSet_ = true;
  }
  return *d.sync == '\0' || sqlite3_exec(db_, d.sync, nullptr, nullptr, nullptr) == SQLITE_OK;
}

void CDbSQLite::LetJournalGo() noexcept {
  if (!journalSet_ || db_ == nullptr || sqlite3_get_autocommit(db_) == 0) return;
  sqlite3_file* journal = nullptr;
  if (sqlite3_file_control(db_, "main", SQLITE_FCNTL_JOURNAL_POINTER, &journal) != SQLITE_OK ||
      journal == nullptr || journal->pMethods == nullptr) {
    return;
  }
  // In WAL mode, which another program may have given the file since, the
  // pointer is the WAL's, which stays open.
  const std::string mode = JournalMode(db_);
  if (mode != "truncate" && mode != "persist") return;
  // As the engine closes it where an open file can be deleted, outside a
  // transaction: the next one opens it again. Deleting it instead (the
  // engine's default mode) would wait on every connection that has it open.
  journal->pMethods->xClose(journal);
  journal->pMethods = nullptr;
}

bool CDbSQLite::RunStatement(const char* sql) { return Prepare(sql)->Execute(); }

const char* CDbSQLite::LastErrorText() {
  if (!refused_ && !errorKept_) errorText_ = sqlite3_errmsg(Handle());
  return errorText_.c_str();
}

int CDbSQLite::LastInsertId() const {
  sqlite3* db = Handle();
  if (db == nullptr) return 0;
  auto low = static_cast<std::uint32_t>(sqlite3_last_insert_rowid(db));
  return static_cast<int>(low);
}

int CDbSQLite::InsertedId() const {
  sqlite3* db = Handle();
  if (db == nullptr) return 0;
  const sqlite3_int64 id = sqlite3_last_insert_rowid(db);
  return id < 1 || id > INT_MAX ? 0 : static_cast<int>(id);
}

Insertion CDbSQLite::Insert(CSqlStatement& statement) {
  using Outcome = Insertion::Outcome;
  if (!statement.IsPrepared()) {
    statement.Execute();  // its notice, as for any statement that cannot run
    return {Outcome::kFailed, 0};
  }
  // Outside a transaction the savepoint is one, and its release the commit
  // that the insert would have made on its own.
  sqlite3* db = Handle();
  const bool outermost = sqlite3_get_autocommit(db) != 0;
  if (!ExecuteSilently("SAVEPOINT tvx_insert")) {
    KeepError();
    statement.ShowFailure(sqlite3_extended_errcode(db));
    return {Outcome::kFailed, 0};
  }
  const int rc = statement.Step();
  if ((rc & 0xff) != SQLITE_DONE) {
    Undo(outermost);
    if ((rc & 0xff) != SQLITE_ROW) statement.ShowFailure(rc);
    return {Outcome::kFailed, 0};
  }
  const bool inserted = sqlite3_changes(db) > 0;
  const sqlite3_int64 rowId = inserted ? sqlite3_last_insert_rowid(db) : 0;
  if (inserted && InsertedId() == 0) {
    Undo(outermost);
    return {Outcome::kRefused, rowId};
  }
  if (!ExecuteSilently("RELEASE tvx_insert")) {
    const int commit = sqlite3_extended_errcode(db);
    Undo(outermost);
    statement.ShowFailure(commit);
    return {Outcome::kFailed, 0};
  }
  return {inserted ? Outcome::kRow : Outcome::kNoRow, rowId};
}

void CDbSQLite::KeepError() {
  errorText_ = sqlite3_errmsg(Handle());
  errorKept_ = true;
}

void CDbSQLite::Undo(bool outermost) {
  KeepError();
  if (sqlite3_get_autocommit(Handle()) != 0) return;  // the engine has rolled it all back
  if (outermost) {
    ExecuteSilently("ROLLBACK");
  } else {
    ExecuteSilently("ROLLBACK TO tvx_insert");
    ExecuteSilently("RELEASE tvx_insert");
  }
}

void CDbSQLite::KeepStatements() {
  if (cache_ == nullptr) cache_ = std::make_unique<StatementCache>();
}

void CDbSQLite::Borrow(CDbSQLite& owner) {
  lender_ = &owner;
  ++owner.borrowers_;
  open_ = true;
}

void CDbSQLite::Refuse(std::string message) {
  refused_ = true;
  open_ = false;
  errorText_ = std::move(message);
}

void CDbSQLite::SetBusyTimeoutSilently(int milliseconds) {
  if (sqlite3* db = Handle()) sqlite3_busy_timeout(db, milliseconds);
}

bool CDbSQLite::ExecuteSilently(const char* sql) {
  return sqlite3_exec(Handle(), sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

bool CDbSQLite::InTransaction() const {
  sqlite3* db = Handle();
  return db != nullptr && sqlite3_get_autocommit(db) == 0;
}

bool CDbSQLite::ReadOnly() const {
  sqlite3* db = Handle();
  return db != nullptr && sqlite3_db_readonly(db, "main") == 1;
}

bool CDbSQLite::MakeDurableNow() {
  if (durable_) return true;
  if (!open_ || InTransaction()) return false;
  // A compile reads the schema, and with it whether the file is in WAL mode.
  sqlite3_stmt* probe = nullptr;
  const int rc = sqlite3_prepare_v2(db_, "SELECT 1 FROM sqlite_master", -1, &probe, nullptr);
  sqlite3_finalize(probe);
  if (rc != SQLITE_OK) return false;
  durable_ = MakeDurable();
  return durable_;
}

void CDbSQLite::HoldBatch() {
  batch_ = true;
  lost_ = false;
  lostText_.clear();
  changesAtBatch_ = sqlite3_total_changes(db_);
}

bool CDbSQLite::BatchChanged() const { return sqlite3_total_changes(db_) != changesAtBatch_; }

void CDbSQLite::CheckBatch() noexcept {
  if (!batch_ || lost_ || db_ == nullptr || sqlite3_get_autocommit(db_) == 0) return;
  try {
    LoseBatch(sqlite3_errmsg(db_));
  } catch (...) {
    LoseBatch(std::string());
  }
}

void CDbSQLite::LoseBatch(const std::string& why) noexcept {
  lost_ = true;
  // What the rest of the call writes must not commit on its own: it joins a
  // transaction that only RollbackBatch, CommitBatch or the close ends, by
  // rolling it back.
  if (sqlite3_get_autocommit(db_) != 0) sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr);
  try {
    lostText_ = TVX_BATCH_LOST_TEXT + why;
  } catch (...) {
    lostText_.clear();  // the batch is lost all the same
  }
}

void CDbSQLite::EndBatch() {
  batch_ = false;
  lost_ = false;
  lostText_.clear();
}

}  // namespace tvx
