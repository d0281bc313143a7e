// One prepared statement on a CDbSQLite connection. Deleted before its
// connection. Not thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "db/Defences.h"

struct sqlite3;
struct sqlite3_stmt;

namespace tvx {

class StatementCache;

// What the engine plans a statement from. The bound values matter only to
// a LIKE on a bound pattern, which an index can serve only when the plan
// knows the pattern; the engine then compiles the statement again once the
// values are bound.
enum class Plan {
  kOnText,         // one compile; a LIKE never uses an index
  kOnBoundValues,  // a second compile at the first step, with the values
};

// Receives the text of every statement about to be prepared and how it is
// planned, on the thread that prepares it (tests record them to check their
// query plans). Passing nullptr removes it. Safe to swap from any thread.
using PrepareObserver = void (*)(const char* sql, Plan plan);
void SetPrepareObserver(PrepareObserver observer);

class CSqlStatement {
 public:
  // Compiles only the first statement of the text; on any failure the
  // statement has no handle and reports a column count of 0. The clock,
  // where given, is started by the first step. With a cache, the statement
  // is taken from it where it keeps one of that text and plan, and given
  // back to it, reset, in place of being finalized.
  CSqlStatement(const char* sql, sqlite3* db, Plan plan = Plan::kOnBoundValues,
                RunClock* clock = nullptr, StatementCache* cache = nullptr);
  // A prepared statement writes its two trace lines, also when it goes back
  // to a cache.
  ~CSqlStatement();
  CSqlStatement(const CSqlStatement&) = delete;
  CSqlStatement& operator=(const CSqlStatement&) = delete;

  // Runs a statement that yields no rows. True only when it completed;
  // failures other than a ready row show the statement notice.
  bool Execute();

  // Execute in two halves, for a caller that must act between the step and
  // its notice (end a savepoint, say): Step runs the statement without any
  // notice and answers the engine's result code; ShowFailure shows the notice
  // that Execute shows for a failing code, and marks the statement failed.
  int Step();
  void ShowFailure(int rc);

  // True while a row is current. The end of the rows, and any failure, give
  // false without a notice; a failure also makes Failed true.
  bool NextRow();

  // A step ended in anything but a row or the end of the rows: the rows read
  // are not all there are.
  bool Failed() const { return failed_; }

  int ColumnCount() const;

  // The engine's text form of column i of the current row up to its first
  // zero byte; "(null)" for SQL NULL and when no row is current. Valid until
  // the next ColumnText call.
  const char* ColumnText(int column);

  // Appends exactly what ColumnText would return, without the extra copy.
  void AppendColumnText(int column, std::string& out) const;

  // What ColumnText would return, in the engine's own storage: valid until
  // the next step.
  std::string_view ColumnView(int column) const { return CurrentText(column); }

  // Positions count from 0 (placeholder position + 1).
  bool BindText(int position, const char* text);
  bool BindInt(int position, int value);
  bool BindDouble(int position, double value);
  bool BindNull(int position);

  bool IsPrepared() const { return stmt_ != nullptr; }
  // The engine's promise that running it writes nothing (false unprepared).
  bool IsReadOnly() const;

 private:
  const char* CurrentText(int column) const;
  void ShowNotice(const char* prefix) const;

  void StartClock();

  sqlite3_stmt* stmt_ = nullptr;
  RunClock* clock_ = nullptr;
  StatementCache* cache_ = nullptr;
  Plan plan_;
  bool onRow_ = false;
  bool failed_ = false;
  std::string sql_;
  std::string columnText_;
};

}  // namespace tvx
