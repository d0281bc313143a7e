#include "database.h"

#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "engine.h"
#include "export_statements.h"
#include "files.h"
#include "platform.h"
#include "text_helpers.h"

namespace tvxtool {
namespace {

namespace fs = std::filesystem;

using Statement = std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)>;

// The first keyword of a statement's text, in capitals, past blanks and
// comments.
std::string FirstWord(const char* p, const char* end) {
  while (p < end) {
    if (std::isspace(static_cast<unsigned char>(*p))) {
      ++p;
    } else if (end - p >= 2 && p[0] == '-' && p[1] == '-') {
      while (p < end && *p != '\n') ++p;
    } else if (end - p >= 2 && p[0] == '/' && p[1] == '*') {
      p += 2;
      while (end - p >= 2 && !(p[0] == '*' && p[1] == '/')) ++p;
      p = end - p >= 2 ? p + 2 : end;
    } else {
      break;
    }
  }
  std::string word;
  for (; p < end && std::isalpha(static_cast<unsigned char>(*p)); ++p) {
    word += static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
  }
  return word;
}

// The statements of a schema, one at a time. The settings it begins with
// (page size, journal mode) would do nothing inside a transaction, so they
// run first; from the first other statement on, everything runs in the
// transaction, and the schema's own BEGIN and COMMIT (a dump's) are left
// out. A journal mode set further on would be ignored inside the
// transaction, where an exec of the whole script would have set it: it goes
// to *afterCommit. *wroteOutside tells whether one of those first settings
// may have written to the file.
bool RunSchema(sqlite3* db, Transaction* transaction, const std::string& script, bool* wroteOutside,
               std::vector<std::string>* afterCommit, std::string* error) {
  const char* next = script.c_str();
  const char* const end = next + script.size();
  while (next < end) {
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    if (sqlite3_prepare_v2(db, next, static_cast<int>(end - next), &raw, &tail) != SQLITE_OK) {
      *error = sqlite3_errmsg(db);
      return false;
    }
    const Statement statement(raw, sqlite3_finalize);
    const std::string word = FirstWord(next, tail);
    const std::string text(next, tail);
    next = tail;
    if (raw == nullptr || word == "BEGIN" || word == "COMMIT" || word == "END") continue;
    if (transaction->open() && word == "PRAGMA" &&
        Lower(text).find("journal_mode") != std::string::npos) {
      afterCommit->push_back(text);
      continue;
    }
    if (!transaction->open()) {
      if (word == "PRAGMA") {
        *wroteOutside = *wroteOutside || sqlite3_stmt_readonly(raw) == 0;
      } else if (!transaction->Begin(error)) {
        return false;
      }
    }
    int rc;
    while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) {
      *error = EngineMessage(db);
      return false;
    }
    if (transaction->open() && sqlite3_get_autocommit(db) != 0) {
      *error = "the schema's " + word + " ends the transaction that init runs it in";
      return false;
    }
  }
  return true;
}

// Puts a file that init could not make back as init found it: removed
// when init made it, empty when it was empty. Only settings that ran before
// the transaction can have left anything in an empty file.
void Undo(const fs::path& file, bool existed, bool wroteOutside) {
  std::error_code ec;
  if (!existed) {
    fs::remove(file, ec);
  } else if (wroteOutside) {
    fs::resize_file(file, 0, ec);
  }
  for (const char* suffix : {"-journal", "-wal", "-shm"}) {
    fs::remove(fs::path(file).concat(suffix), ec);
  }
}

}  // namespace

Schema LoadSchema(const std::string& explicitPath) {
  if (explicitPath.empty()) return {kReferenceSchema, "the reference schema built into the tool"};
  std::error_code ec;
  std::ifstream in(Path(explicitPath), std::ios::binary);
  if (!in || !fs::is_regular_file(Path(explicitPath), ec)) {
    throw ToolError(kMissingFile, "no schema file " + explicitPath);
  }
  return {std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()),
          explicitPath};
}

void InitDatabase(const std::string& dbPath, const Schema& schema, std::ostream& out,
                  const std::string& mark) {
  std::error_code ec;
  const fs::path file = Path(dbPath);
  const bool existed = fs::exists(file, ec);
  if (existed && fs::is_directory(file, ec)) {
    throw ToolError(kRefused, dbPath + " is a folder, not a database file");
  }
  if (existed && fs::file_size(file, ec) > 0) {
    throw ToolError(kRefused, dbPath +
                                  " exists and is not empty; init never touches an "
                                  "existing database (name a new file)");
  }
  if (!existed) RequireFolderFor(dbPath, "the database");

  std::string error;
  bool wroteOutside = false;
  bool made = false;
  {
    Db db = Open(dbPath, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, &error);
    if (db) {
      Transaction transaction(db.get(), "BEGIN IMMEDIATE");
      std::vector<std::string> afterCommit;
      made = RunSchema(db.get(), &transaction, schema.text, &wroteOutside, &afterCommit, &error) &&
             (transaction.open() || transaction.Begin(&error)) &&
             (mark.empty() || Exec(db.get(), mark, &error)) && transaction.Commit(&error);
      for (std::size_t k = 0; made && k < afterCommit.size(); ++k) {
        made = Exec(db.get(), afterCommit[k], &error);
      }
    }
  }
  if (!made) {
    Undo(file, existed, wroteOutside);
    throw ToolError(kProblems, "cannot create " + dbPath + ": " + error +
                                   (existed ? " (the file is left as it was)" : ""));
  }
  std::vector<std::string> tables;
  Db db = Open(dbPath, SQLITE_OPEN_READONLY, &error);
  if (db) Column(db.get(), "SELECT name FROM sqlite_master WHERE type='table'", &tables, &error);
  out << "created " << dbPath << " with " << tables.size() << " tables from " << schema.source
      << '\n';
}

std::vector<std::string> TableColumnNames(const std::string& dbPath, const std::string& table) {
  std::string error;
  std::vector<std::string> names;
  Db db = Open(dbPath, SQLITE_OPEN_READONLY, &error);
  if (!db || !Column(db.get(), "SELECT name FROM pragma_table_info(?1)", &names, &error, {table})) {
    return {};
  }
  return names;
}

}  // namespace tvxtool
