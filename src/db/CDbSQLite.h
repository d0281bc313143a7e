// One connection to one database file, for the length of one call.
// Not thread-safe: an object belongs to the thread that made it.
#pragma once

#include <memory>
#include <string>

#include "db/CSqlStatement.h"
#include "platform/platform.h"

struct sqlite3;

namespace tvx {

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

  // The engine's last row id, or -1 when no int can name it: an id beyond
  // INT_MAX must never come back as another row's id or as an error code.
  int InsertedId() const;

 private:
  bool MakeDurable();

  sqlite3* db_ = nullptr;
  RunClock clock_;
  bool open_ = false;
  bool durable_ = false;
  std::string errorText_;
};

}  // namespace tvx
