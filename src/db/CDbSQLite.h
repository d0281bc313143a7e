// One connection to one database file, for the length of one call, or a
// call's stand-in for a connection that a session keeps (core/session.h).
// Not thread-safe: an object belongs to the thread that made it.
#pragma once

#include <memory>
#include <string>

#include "db/CSqlStatement.h"
#include "db/StatementCache.h"
#include "platform/platform.h"

struct sqlite3;

namespace tvx {

// What an insert left behind.
struct Insertion {
  enum class Outcome {
    kRow,      // a new row, and its id
    kNoRow,    // the statement ran and inserted nothing
    kFailed,   // the statement, or its commit, failed: undone, after the notice
    kRefused,  // the new row's id is outside 1..INT_MAX: undone, no notice
  };
  Outcome outcome;
  long long rowId;  // the engine's id of the new row (kRow, kRefused), else 0

  bool IsRow() const { return outcome == Outcome::kRow; }
  // Only for kRow, whose id an int holds.
  int Id() const { return static_cast<int>(rowId); }
};

class CDbSQLite {
 public:
  CDbSQLite() = default;
  ~CDbSQLite();
  CDbSQLite(const CDbSQLite&) = delete;
  CDbSQLite& operator=(const CDbSQLite&) = delete;

  // A path that names no file creates an empty database (engine behaviour).
  // An opened connection has the engine's defences of db/Defences.h, its
  // statements bounded in time.
  // After a failed open the engine may still have handed out a handle; it is
  // kept so that LastErrorText can read it, and closed by the destructor.
  // With holdTimeoutMs, another process's hold on the file (or, later, on
  // its journal) is waited out for up to that long, as a lock is under the
  // busy time-out (platform::HoldWaitingVfs); a connection that only reads
  // waits only where it could not read.
  bool Open(const char* path, int holdTimeoutMs = 0,
            platform::Access access = platform::Access::kWrite);

  // Shows the library notice when the engine refuses; the caller goes on.
  void SetBusyTimeout(int milliseconds);

  // Never null. On a connection whose open failed the statement is left
  // unprepared, as the engine would leave it. Before the first statement
  // that compiles and may write, the connection takes the durability
  // settings of db/Durability.h. Silent: no trace line, no notice.
  std::unique_ptr<CSqlStatement> Prepare(const char* sql, Plan plan = Plan::kOnBoundValues);

  // Prepare, Execute, delete; the result of Execute.
  bool RunStatement(const char* sql);

  // Valid until the next call on this object.
  const char* LastErrorText();

  // Low 32 bits of the engine's last row id.
  int LastInsertId() const;

  // The engine's last row id when it lies in 1..INT_MAX, else 0: a new row's
  // id is answered to callers, where 0 and negative values read as failures
  // or "duplicate", and one beyond INT_MAX as another row's id.
  int InsertedId() const;

  // Runs a prepared insert under a savepoint of its own, which nests in any
  // transaction the connection is in and adds no commit, no sync, no trace
  // line and no notice. The new row stays only when InsertedId names it; a
  // refused one is undone, so the file is as it was. A failing step, or a
  // failing commit, undoes the savepoint before the statement notice shows,
  // so that no lock waits on the user, and LastErrorText still gives the
  // engine's message for it.
  Insertion Insert(CSqlStatement& statement);

  // ---- a connection that outlives a call ---------------------------------
  // Its owner (core/session.cpp) opens it, and each call borrows it through
  // an object of its own, which then behaves as an opened connection but
  // closes nothing and writes no trace line of its own.

  // From now on statements are kept for reuse (StatementCache) when deleted.
  void KeepStatements();
  // REQUIRES: owner is opened, keeps statements and outlives this object.
  void Borrow(CDbSQLite& owner);
  // Behaves as a connection whose open failed with that message, and writes
  // no trace line: a call that may not use its session's connection.
  void Refuse(std::string message);
  // The objects borrowing this connection now.
  int Borrowers() const { return borrowers_; }
  // The destructor closes without its trace lines.
  void Quiet() { quiet_ = true; }

  // The busy time-out without a notice, 0 for none (a locked file is met
  // at once).
  void SetBusyTimeoutSilently(int milliseconds);
  // SQL run on the engine directly, without a statement object, a trace
  // line or a notice; whether it succeeded.
  bool ExecuteSilently(const char* sql);
  bool InTransaction() const;
  // The engine opened the file for reading only (it cannot be written).
  bool ReadOnly() const;
  // The durability settings, now, outside any transaction: after the schema
  // has been read, so that the journal mode is known. False when they could
  // not be set.
  bool MakeDurableNow();

  // A batch: a transaction that only its owner ends. While one is held, no
  // statement commits on its own: where the engine has rolled the
  // transaction back by itself, the batch is lost (the engine's message
  // kept), and what runs after that joins a transaction that is only ever
  // rolled back. The owner's Prepare and each borrower's end look.
  void HoldBatch();
  bool InBatch() const { return batch_; }
  // Whether a statement of the batch changed a row.
  bool BatchChanged() const;
  void CheckBatch() noexcept;
  void LoseBatch(const std::string& why) noexcept;
  bool BatchLost() const { return lost_; }
  // TVX_BATCH_LOST_TEXT and why.
  const std::string& LostText() const { return lostText_; }
  void EndBatch();

  // Outside a transaction, closes the journal that the library's journal
  // mode keeps open where an open file cannot be deleted (Windows): a
  // session between calls holds no journal, so that another program's
  // commit in the engine's default mode can delete it.
  void LetJournalGo() noexcept;

 private:
  bool MakeDurable();
  CDbSQLite& Owner() { return lender_ != nullptr ? *lender_ : *this; }
  const CDbSQLite& Owner() const { return lender_ != nullptr ? *lender_ : *this; }
  sqlite3* Handle() const { return Owner().db_; }
  // LastErrorText gives the engine's present message until the next Prepare.
  void KeepError();
  // Rolls the insert's savepoint back and ends it, after KeepError.
  void Undo(bool outermost);

  sqlite3* db_ = nullptr;
  RunClock clock_;
  bool open_ = false;
  bool durable_ = false;
  bool journalSet_ = false;  // MakeDurable set the journal mode
  std::string errorText_;
  bool errorKept_ = false;  // errorText_ holds the message of an undone insert

  std::unique_ptr<StatementCache> cache_;
  CDbSQLite* lender_ = nullptr;
  int borrowers_ = 0;
  bool refused_ = false;
  bool quiet_ = false;
  bool batch_ = false;
  bool lost_ = false;
  std::string lostText_;
  int changesAtBatch_ = 0;
};

}  // namespace tvx
