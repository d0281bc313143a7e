/*
 * Runs SQL through the SQLite C interface and turns the results into delimited text, single values
 * or ids. Prepare hands out a bound statement; Body steps it to the end, and ResultText puts the
 * counts in front. The path-taking query helpers wrap these steps in a Connection of their own
 * that closes on return. Statements must be finalized before that, because sqlite3_close refuses
 * while one is still open.
 */
#include "baseline.h"

#include <cstdlib>
#include <cstring>

namespace baseline {

void Floor(const char* path) {
  sqlite3* db = nullptr;
  sqlite3_open(path, &db);
  sqlite3_stmt* st = nullptr;
  // sqlite3_open reads nothing from the file yet; preparing against sqlite_master makes SQLite
  // load the schema. The statement is never stepped.
  sqlite3_prepare_v2(db, "SELECT 1 FROM sqlite_master", -1, &st, nullptr);
  sqlite3_finalize(st);
  sqlite3_close(db);
}

Connection::Connection(const char* path) {
  sqlite3_open(path, &db_);
  sqlite3_busy_timeout(db_, 60000);
}

Connection::~Connection() { sqlite3_close(db_); }

bool Connection::Run(const char* sql, std::initializer_list<Value> values) {
  sqlite3_stmt* st = Prepare(db_, sql, values);
  // One step runs a whole INSERT. An insert whose WHERE selects nothing also ends in SQLITE_DONE,
  // so true does not prove that a row was added.
  const bool done = sqlite3_step(st) == SQLITE_DONE;
  sqlite3_finalize(st);
  return done;
}

int Connection::LastInsertId() const { return static_cast<int>(sqlite3_last_insert_rowid(db_)); }

sqlite3_stmt* Prepare(sqlite3* db, const char* sql, std::initializer_list<Value> values) {
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
  int position = 1;
  for (const Value& v : values) {
    if (v.isInt) {
      sqlite3_bind_int(st, position++, v.number);
    } else {
      // SQLITE_STATIC makes no copy: the text must stay alive and unchanged until the statement is
      // finalized.
      sqlite3_bind_text(st, position++, v.text, -1, SQLITE_STATIC);
    }
  }
  return st;
}

std::string Body(sqlite3_stmt* st, bool terminatedRows, int* rows) {
  const int columns = sqlite3_column_count(st);
  std::string body;
  *rows = 0;
  while (sqlite3_step(st) == SQLITE_ROW) {
    // Without terminatedRows the separator goes before every row but the first: rows (a, b) and
    // (c, d) give a 30 b 29 c 30 d.
    if ((*rows)++ > 0 && !terminatedRows) body += '\x1d';
    for (int c = 0; c < columns; ++c) {
      if (c > 0) body += '\x1e';
      const unsigned char* t = sqlite3_column_text(st, c);
      body += t ? reinterpret_cast<const char*>(t) : "(null)";
    }
    if (terminatedRows) body += '\x1d';
  }
  return body;
}

std::string ResultText(sqlite3_stmt* st, bool terminatedRows) {
  int rows = 0;
  const int columns = sqlite3_column_count(st);
  std::string body = Body(st, terminatedRows, &rows);
  return std::to_string(columns) + '\x1c' + std::to_string(rows) + '\x1c' + body;
}

std::string QueryText(const char* path, const char* sql, std::initializer_list<Value> values) {
  Connection db(path);
  sqlite3_stmt* st = Prepare(db.get(), sql, values);
  std::string text = ResultText(st);
  sqlite3_finalize(st);
  return text;
}

std::string SingleValue(const char* path, const char* sql, std::initializer_list<Value> values) {
  Connection db(path);
  sqlite3_stmt* st = Prepare(db.get(), sql, values);
  std::string value;
  if (sqlite3_step(st) == SQLITE_ROW) {
    const unsigned char* t = sqlite3_column_text(st, 0);
    value = t ? reinterpret_cast<const char*>(t) : "(null)";
  }
  sqlite3_finalize(st);
  return value;
}

int RecordId(const char* path, const char* sql, std::initializer_list<Value> values) {
  Connection db(path);
  sqlite3_stmt* st = Prepare(db.get(), sql, values);
  int id = 0;
  if (sqlite3_step(st) == SQLITE_ROW) id = sqlite3_column_int(st, 0);
  sqlite3_finalize(st);
  return id;
}

int CopyOut(char* out, const std::string& text, std::size_t limit) {
  // Equality counts as too long because the closing null needs a byte: with limit 10, nine
  // characters fit, while ten return 10 and leave out untouched.
  if (text.size() >= limit) return static_cast<int>(text.size());
  std::memcpy(out, text.c_str(), text.size() + 1);
  return 0;
}

}  // namespace baseline
