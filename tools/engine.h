// The engine as the tool uses it directly, for what the exports do not
// offer: connections and statements that close themselves, and the checks
// several commands share.
#pragma once

#include <sqlite3.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db/Defences.h"

namespace tvxtool {

// Closes the connection; the clock of its statements lives as long as it.
struct CloseDb {
  std::unique_ptr<tvx::RunClock> clock;
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};
using Db = std::unique_ptr<sqlite3, CloseDb>;

// A connection with the library's engine defences and its bound on each
// statement's time, whoever prepares and steps the statement; nullptr and
// the engine's message when the file cannot be opened.
Db Open(const std::string& path, int flags, std::string* error);

// The engine's message for the last failure on db, naming the time bound
// when that ended the statement.
std::string EngineMessage(sqlite3* db);

// Column 0 of every row ("(null)" for NULL), or false with the engine's
// message. Each of params is bound as text, in order.
bool Column(sqlite3* db, const std::string& sql, std::vector<std::string>* values,
            std::string* error, const std::vector<std::string>& params = {});

// Every column of every row, as Column reads them.
bool Rows(sqlite3* db, const std::string& sql, std::vector<std::vector<std::string>>* rows,
          std::string* error, const std::vector<std::string>& params = {});

// The first row's columns, each one set only where the engine holds an
// integer; none when there is no row. False with the engine's message.
bool Integers(sqlite3* db, const std::string& sql, std::vector<std::optional<long long>>* values,
              std::string* error);

// Whether the engine compiles the first statement of sql on db, without
// running it; the engine's message when it does not.
bool Compiles(sqlite3* db, const std::string& sql, std::string* error);

// Runs every statement of sql; false with the engine's message.
bool Exec(sqlite3* db, const std::string& sql, std::string* error);

// Rolls back whatever it began unless it committed.
class Transaction {
 public:
  Transaction(sqlite3* db, const char* begin) : db_(db), begin_(begin) {}
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  bool Begin(std::string* error);
  bool Commit(std::string* error);
  bool open() const { return open_; }

 private:
  sqlite3* db_;
  const char* begin_;
  bool open_ = false;
};

// PRAGMA integrity_check, or quick_check when quick: false with the engine's
// message when it could not run; otherwise the lines it found, none when the
// file is sound.
bool IntegrityCheck(sqlite3* db, std::vector<std::string>* problems, std::string* error,
                    bool quick = false);

// The first lines of what the check found, each on a line of its own and
// indented, for an error message; how many more there are after them.
std::string FirstProblemLines(const std::vector<std::string>& problems);

}  // namespace tvxtool
