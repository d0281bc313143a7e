// A session's whole life. OpenSession opens the connection and keeps it in
// the calling thread's table; each call on the same path bytes borrows it
// (LendSession), once the path is seen to name the file the connection has;
// CloseSession, the thread's end and the unload close it. A batch is a
// transaction held on that connection from BeginBatch to CommitBatch or
// RollbackBatch.
//
// Ownership: the thread's state (core/thread_state.h) points to its table,
// which owns the sessions, each its connection (a CDbSQLite that keeps its
// statements). Only the thread that opened a session ever uses it. A call
// borrows the connection through a CDbSQLite of its own, which closes nothing;
// while one does (a notice handler calling back), the session is in use and
// is neither closed, nor reopened, nor made to begin or end a batch.
#include "core/session.h"

#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/frame.h"
#include "core/text.h"
#include "core/thread_state.h"
#include "platform/platform.h"
#include "tolvexstore.h"

namespace tvx {

struct Session {
  std::string path;  // the caller's bytes, compared as they are
  int opens = 1;
  // nullptr when the file that the path names now could not be opened:
  // calls open their own until one can.
  std::unique_ptr<CDbSQLite> connection;
  platform::FileIdentity file;  // what the connection has open, where known
  enum class Known {
    kYes,        // each call compares the path's file with it
    kStale,      // replaced while it opened: the next call opens again
    kUnchecked,  // the path's file cannot be told: never compared
  } known = Known::kStale;

  bool InUse() const { return connection != nullptr && connection->Borrowers() > 0; }
};

class SessionTable {
 public:
  ~SessionTable() {
    // At the thread's end and at unload no trace line is written; the engine
    // rolls an open batch back as it closes.
    for (Session& s : sessions_) {
      if (s.connection != nullptr) s.connection->Quiet();
    }
  }

  Session* Find(const char* path) {
    if (path == nullptr) return nullptr;
    for (Session& s : sessions_) {
      if (s.path == path) return &s;
    }
    return nullptr;
  }
  bool Full() const { return sessions_.size() >= TVX_MAX_SESSIONS; }
  void Add(Session session) { sessions_.push_back(std::move(session)); }
  void Remove(Session* session) { sessions_.erase(sessions_.begin() + (session - &sessions_[0])); }

 private:
  std::vector<Session> sessions_;
};

namespace {

// The session's connection: a writer, as any call's may be, that waits out
// another program's hold on the file as a lock (Windows). Its identity is
// read before and after the open; when the two differ, the file was replaced
// meanwhile and which one the engine has is unknown.
void Connect(Session& s) {
  platform::FileIdentity before;
  const bool existed = platform::IdentifyFile(s.path.c_str(), &before);
  auto connection = std::make_unique<CDbSQLite>();
  if (!connection->Open(s.path.c_str(), kBusyTimeoutMs, platform::Access::kWrite)) {
    connection->Quiet();
    s.connection = nullptr;
    return;
  }
  connection->KeepStatements();
  if (!platform::IdentifyFile(s.path.c_str(), &s.file)) {
    s.known = Session::Known::kUnchecked;
  } else {
    s.known = existed && before != s.file ? Session::Known::kStale : Session::Known::kYes;
  }
  s.connection = std::move(connection);
}

void Disconnect(Session& s) {
  if (s.connection != nullptr) s.connection->Quiet();
  s.connection = nullptr;
}

// The batch is over: whatever it holds is rolled back. A connection that
// cannot roll back is closed, which leaves the rollback to the engine (its
// journal), and the next call opens the file again.
void EndBatch(Session& s) {
  CDbSQLite& c = *s.connection;
  c.EndBatch();
  if (c.InTransaction() && !c.ExecuteSilently("ROLLBACK")) {
    Disconnect(s);
    return;
  }
  c.LetJournalGo();
}

// Before a call, and before a batch begins or ends: the path must still
// name the file the connection has. A batch never moves to another file: it
// is lost, and the file is opened again once the batch is over.
void Refresh(Session& s) {
  if (s.InUse()) return;  // a call under way has it as it is
  if (s.connection != nullptr) {
    if (s.known == Session::Known::kUnchecked) return;
    platform::FileIdentity now;
    if (s.known == Session::Known::kYes && platform::IdentifyFile(s.path.c_str(), &now) &&
        now == s.file) {
      return;
    }
    CDbSQLite& c = *s.connection;
    if (c.InBatch()) {
      if (!c.BatchLost()) {
        c.ExecuteSilently("ROLLBACK");
        c.LoseBatch("the database file was replaced");
      }
      return;
    }
    Disconnect(s);
  }
  Connect(s);
}

SessionTable* Table() {
  ThreadState* state = platform::CurrentThreadState();
  return state != nullptr ? state->sessions : nullptr;
}

Session* Find(const char* path) {
  SessionTable* table = Table();
  return table != nullptr ? table->Find(path) : nullptr;
}

// What a batch function answers before it may touch the batch.
int Misuse(const Session* s, bool wantBatch) {
  if (s == nullptr) return TVX_NO_SESSION;
  if (s->InUse()) return TVX_SESSION_IN_USE;
  const bool inBatch = s->connection != nullptr && s->connection->InBatch();
  if (wantBatch && !inBatch) return TVX_NO_BATCH;
  if (!wantBatch && inBatch) return TVX_BATCH_ALREADY_OPEN;
  return TVX_DONE;
}

}  // namespace

Lent LendSession(CDbSQLite& db, const char* path) {
  Session* s = Find(path);
  if (s == nullptr) return Lent::kNo;
  Refresh(*s);
  if (s->connection == nullptr) return Lent::kNo;  // and meets what keeps the file from opening
  CDbSQLite& c = *s->connection;
  c.CheckBatch();
  if (c.BatchLost()) {
    db.Refuse(c.LostText());
    return Lent::kRefused;
  }
  db.Borrow(c);
  return Lent::kYes;
}

void ReleaseThreadResources(ThreadState& state) noexcept {
  delete state.sessions;
  state.sessions = nullptr;
}

}  // namespace tvx

TOLVEXSTORE_EXPORT(int) OpenSession(const char* dbPath) {
  return tvx::Guarded(TVX_SESSION_OPEN_FAILED, [&] {
    tvx::ThreadState* state = tvx::platform::CurrentThreadState();
    if (state == nullptr || dbPath == nullptr) return TVX_SESSION_OPEN_FAILED;
    if (state->sessions == nullptr) {
      state->sessions = new tvx::SessionTable;
      tvx::platform::ReleaseAtThreadEnd();
    }
    tvx::SessionTable& table = *state->sessions;
    if (tvx::Session* s = table.Find(dbPath)) {
      if (s->opens == INT_MAX) return TVX_TOO_MANY_SESSIONS;
      ++s->opens;
      return TVX_DONE;
    }
    if (table.Full()) return TVX_TOO_MANY_SESSIONS;
    tvx::Session s;
    s.path = dbPath;
    tvx::Connect(s);
    if (s.connection == nullptr) return TVX_SESSION_OPEN_FAILED;
    table.Add(std::move(s));
    return TVX_DONE;
  });
}

TOLVEXSTORE_EXPORT(int) CloseSession(const char* dbPath) {
  return tvx::Guarded(TVX_NO_SESSION, [&] {
    tvx::Session* s = tvx::Find(dbPath);
    if (s == nullptr) return TVX_NO_SESSION;
    if (s->InUse()) return TVX_SESSION_IN_USE;
    if (--s->opens > 0) return TVX_DONE;
    // The connection's two trace lines; the engine rolls an open batch back.
    tvx::Table()->Remove(s);
    return TVX_DONE;
  });
}

TOLVEXSTORE_EXPORT(int) BeginBatch(const char* dbPath) {
  return tvx::Guarded(TVX_BATCH_NOT_BEGUN, [&] {
    tvx::Session* s = tvx::Find(dbPath);
    if (const int misuse = tvx::Misuse(s, false)) return misuse;
    tvx::Refresh(*s);
    if (s->connection == nullptr) return TVX_SESSION_OPEN_FAILED;
    tvx::CDbSQLite& c = *s->connection;
    // The settings of a durable commit, outside any transaction, then the
    // write lock, waited for as any write waits. The engine would begin on a
    // file it can only read and refuse each write: no lock to be had.
    c.SetBusyTimeoutSilently(tvx::kBusyTimeoutMs);
    if (c.ReadOnly() || !c.MakeDurableNow() || !c.ExecuteSilently("BEGIN IMMEDIATE")) {
      return TVX_BATCH_NOT_BEGUN;
    }
    c.HoldBatch();
    return TVX_DONE;
  });
}

TOLVEXSTORE_EXPORT(int) CommitBatch(const char* dbPath) {
  return tvx::Guarded(TVX_COMMIT_FAILED, [&] {
    tvx::Session* s = tvx::Find(dbPath);
    if (const int misuse = tvx::Misuse(s, true)) return misuse;
    tvx::Refresh(*s);
    tvx::CDbSQLite& c = *s->connection;
    c.CheckBatch();
    if (c.BatchLost()) {
      tvx::EndBatch(*s);
      return TVX_BATCH_ROLLED_BACK;
    }
    // Nothing to commit: rolled back, since even an empty commit writes a
    // file that has no database in it yet.
    if (!c.BatchChanged()) {
      tvx::EndBatch(*s);
      return TVX_DONE;
    }
    c.SetBusyTimeoutSilently(tvx::kBusyTimeoutMs);
    if (!c.ExecuteSilently("COMMIT")) {
      tvx::EndBatch(*s);
      return TVX_COMMIT_FAILED;
    }
    c.EndBatch();
    c.LetJournalGo();
    return TVX_DONE;
  });
}

TOLVEXSTORE_EXPORT(int) RollbackBatch(const char* dbPath) {
  return tvx::Guarded(TVX_FAILED, [&] {
    tvx::Session* s = tvx::Find(dbPath);
    if (const int misuse = tvx::Misuse(s, true)) return misuse;
    tvx::EndBatch(*s);
    return TVX_DONE;
  });
}
