// The query routines: each opens a connection of its own on the path (or
// borrows the thread's session on it), runs one statement and closes the
// connection again.
#pragma once

#include <memory>
#include <string>

#include "core/params.h"
#include "core/text.h"
#include "db/CDbSQLite.h"
#include "db/CSqlStatement.h"

namespace tvx {

enum class Busy { kWait, kNoWait };

// Opens the call's connection, or borrows the thread's session on the path
// (core/session.h); the busy time-out follows a successful open (a failed
// open gets none, so it can never raise the time-out notice). A connection
// that waits for locks also waits out another program's hold on the file,
// for as long; one that only reads reads under a hold that shares reading,
// as the engine lets it.
bool OpenDatabase(CDbSQLite& db, const char* path, Busy busy = Busy::kWait,
                  platform::Access access = platform::Access::kWrite);

// Prepares and binds in one step. The statement may be unprepared (column
// count 0); binding such a statement does nothing.
std::unique_ptr<CSqlStatement> PrepareBound(CDbSQLite& db, const char* sql,
                                            const ParamList& params);

// Prepares, binds and executes a write; the result of Execute.
bool RunBound(CDbSQLite& db, const char* sql, const ParamList& params);

// How rows are laid out in a body of text.
enum class RowLayout {
  kJoined,        // character 29 between rows
  kPrefixed,      // character 29 before every row
  kTerminated,    // character 29 after every row
  kConcatenated,  // no separators at all, not even between fields
};

struct Rows {
  int count = 0;
  std::string body;
  bool failed = false;  // a step failed: the rows are not all there are
};

// Steps through every row; fields are joined by character 30 except in the
// concatenated layout. A failing step ends the rows and sets failed.
Rows ReadRows(CSqlStatement& statement, RowLayout layout);

// Column count, separator, row count, separator.
std::string ResultHeader(int columns, char separator, int rows);

// TVX_NO_COLUMNS, with the separator in place of character 28.
std::string ZeroColumnText(char separator);

// Every row as result text; failures as their texts (engine message, then
// the zero-column answer, also for a step that fails). Every export reads it
// with separator 28.
std::string QueryToText(const char* sql, const ParamList& params, const char* dbPath,
                        char headerSeparator = kHeaderSep);

// Whether ReadFirstValue steps through the rows after the first.
enum class LaterRows {
  kStepped,  // every row is stepped through (and counted) before the answer
  kLeft,     // the statement is left on its first row
};

struct FirstValue {
  int rows = 0;      // 1 at most when the later rows are left
  std::string text;  // column 0 of the first row; empty without rows
};

// The one reading of "the first value of a query".
FirstValue ReadFirstValue(CSqlStatement& statement, LaterRows laterRows);

// First column of the first row; "" without rows; "!NO VALUE!" when the
// statement has no columns, after "DB Error: " and the message when the open
// failed.
std::string QuerySingleValue(const char* sql, const ParamList& params, const char* dbPath);

// QuerySingleValue's text, and whether the statement could be read at all:
// false exactly when the text is one of the failure texts, so a stored value
// that happens to read like one is still told apart. A step that fails
// answers "DB Error: ", the message and "!NO VALUE!", with failed set.
struct SingleValue {
  bool read = false;
  bool failed = false;
  std::string text;
  std::string error;  // the engine's message when failed
};
SingleValue ReadSingleValue(const char* sql, const ParamList& params, const char* dbPath);

// What a lookup of a record id found. Only a found row has an id, and it is
// used whatever int it is: 0 and negative ids name stored rows too.
class Lookup {
 public:
  static Lookup Found(int id) { return Lookup(Outcome::kFound, id); }
  static Lookup Absent() { return Lookup(Outcome::kAbsent, 0); }
  static Lookup Failed() { return Lookup(Outcome::kFailed, 0); }

  bool IsFound() const { return outcome_ == Outcome::kFound; }
  bool IsAbsent() const { return outcome_ == Outcome::kAbsent; }
  bool IsFailed() const { return outcome_ == Outcome::kFailed; }
  // Only for a found row.
  int Id() const { return id_; }

 private:
  enum class Outcome { kFound, kAbsent, kFailed };
  Lookup(Outcome outcome, int id) : outcome_(outcome), id_(id) {}
  Outcome outcome_;
  int id_;
};

// The first column of the first row, read as a decimal integer from its
// leading digits ("12abc" is 12). Found when an int holds it. Absent without
// a row, for a value without digits, and for a statement that cannot be
// prepared (the write that follows meets that and reports it). Failed when
// the open or a step fails, and for a value that no int holds: none of
// these may read as "absent", nor as another row.
Lookup GetRecordID(const char* sql, const ParamList& params, const char* dbPath);

// Prepares, binds and inserts under CDbSQLite::Insert: a new row whose id is
// outside 1..INT_MAX is undone and refused.
Insertion InsertBound(CDbSQLite& db, const char* sql, const ParamList& params);

}  // namespace tvx
