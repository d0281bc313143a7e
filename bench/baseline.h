// The same statements as the exports, written the plain way on the engine's
// C interface: open, busy time-out, prepare_v2, bind, step, finalize, close,
// with the result text built in a std::string. No trace lines, no notices.
// Where an export opens a second connection by design, so does its baseline.
#pragma once

#include <sqlite3.h>

#include <initializer_list>
#include <string>

namespace baseline {

// The engine's own cost of a call: open, schema load (the first prepare),
// close.
void Floor(const char* path);

// A bound value: text, or an integer when isInt.
struct Value {
  const char* text = nullptr;
  int number = 0;
  bool isInt = false;
  Value(const char* t) : text(t) {}  // NOLINT: reads as a literal at call sites
  static Value Int(int n) {
    Value v(nullptr);
    v.number = n;
    v.isInt = true;
    return v;
  }
};

class Connection {
 public:
  explicit Connection(const char* path);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  sqlite3* get() const { return db_; }

  // Runs a write; true when it completed.
  bool Run(const char* sql, std::initializer_list<Value> values);
  int LastInsertId() const;

 private:
  sqlite3* db_ = nullptr;
};

// Prepares and binds on db; the caller finalizes.
sqlite3_stmt* Prepare(sqlite3* db, const char* sql, std::initializer_list<Value> values);

// Steps through the rows: fields joined by 30, rows by 29 (or, with
// terminatedRows, every row followed by 29).
std::string Body(sqlite3_stmt* st, bool terminatedRows, int* rows);

// Column count, 28, row count, 28, then the body.
std::string ResultText(sqlite3_stmt* st, bool terminatedRows = false);

// On a connection of its own, as the query routines do.
std::string QueryText(const char* path, const char* sql, std::initializer_list<Value> values);
std::string SingleValue(const char* path, const char* sql, std::initializer_list<Value> values);
int RecordId(const char* path, const char* sql, std::initializer_list<Value> values);

// The output-buffer protocol: 0 when copied, else the length.
int CopyOut(char* out, const std::string& text, std::size_t limit);

}  // namespace baseline
