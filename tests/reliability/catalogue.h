// Every export of the library as data: how to call it with chosen text
// arguments, what it may answer, which tables it may change and where the
// texts it stores can be read back. The reliability tests (faults, bad
// files, hostile input, buffers) and the call-sequence fuzzer walk this one
// table, so a new export is covered everywhere by adding it here.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tvx_test::rel {

// How a stored value relates to the argument the caller passed.
enum class Stored {
  kAsPassed,  // byte for byte, up to the first zero byte
  kUserId,    // lowercased A-Z
  kTrimmed,   // white space (9-13, 32) removed at both ends
  kBase64,    // the argument's bytes (its length as size) as base64 text
};

struct TextArg {
  const char* name;
  std::string fallback;  // "@FILE" and "@DIR" name an existing file and directory
  Stored stored = Stored::kAsPassed;
  // Reads back what the argument stored: one row, one column; ?1 is the key.
  const char* readBack = nullptr;
  // Stored only when argument gate (this one when -1) is at least
  // storedFrom bytes long and not "(null)": a device's values need a GUID.
  std::size_t storedFrom = 0;
  int gate = -1;
  // A hostile value may be refused (a path that names no file).
  bool mayRefuse = false;
  // Compared with LIKE as the pattern; the engine fails a statement whose
  // pattern is longer than 50000 bytes.
  bool pattern = false;
};

// What a text that does not fit does to the caller's buffer.
enum class Out {
  kNone,        // the export writes no buffer
  kEmptied,     // size query; too long empties the buffer
  kLeftAsIs,    // size query; too long leaves the buffer untouched
  kNoQuery,     // no size query; too long answers -1 with an empty buffer
  kNoQueryAny,  // no size query; too long answers 0 with any text that fits
};

// How an answer that is not the fault-free one may still be read.
enum class Family {
  kResultText,  // columns, 28, rows, 28, ...: fewer rows, or the zero-column answer
  kSingleValue, // the value, "", or "!NO VALUE!" behind an optional message
  kAny,         // no shape beyond the documented result
};

struct Call {
  std::string db;
  std::string dir;
  char* out = nullptr;
  int flag = 0;
  std::vector<std::string> texts;  // the export's writable strings
  std::vector<int> ints;           // its integer arguments, in order
  char* t(std::size_t k) { return texts[k].data(); }
};

// Makes the answer of an export longer by about pad bytes.
using Grow = std::function<void(const std::string& db, std::size_t pad)>;

struct Export {
  const char* name;
  std::vector<TextArg> texts;
  std::vector<int> ints;  // fallback integer arguments (ids of the seeded rows)
  std::size_t limit = 0;  // buffer limit when the export writes one
  Out out = Out::kNone;
  Family family = Family::kAny;
  std::function<int(Call&)> call;
  // Results that the export documents (the length results of the size
  // query are added for exports with one).
  std::function<bool(int, const Call&)> documented;
  // Whether the result reports a completed write (writers with a result).
  std::function<bool(int, const Call&)> wrote;
  // The key of readBack: the result (new record ids) or the first integer.
  bool keyIsResult = false;
  int readKey = 0;  // ...or this fixed key, when the export has no integer
  std::vector<const char*> writes;  // tables the export may change
  // Lengthens the answer (buffer tests); empty when no stored text reaches it.
  Grow grow;
  bool usesCwd = false;  // works on "tolvex1.dat" of the current directory
};

const std::vector<Export>& Catalogue();
// Exports that the built library lists, read from the export list.
std::vector<std::string> BuiltExports();

// The stored form of a text, as the database should hold it.
std::string Expected(Stored kind, const std::string& passed);

// The reference database with one row in every table (ids 1), in the
// given journal mode, at dir/tolvex1.dat; the file and directory that "@FILE"
// and "@DIR" stand for exist beside it.
std::string SeedDatabase(const std::string& dir, const char* journalMode);

// A call with the fallback arguments, writing into out.
Call MakeCall(const Export& e, const std::string& db, char* out);

struct Outcome {
  int result;
  int notices;
};

// Runs fn with standard output dropped and the notices it shows counted.
Outcome Quietly(const std::function<int()>& fn);

// Runs the export quietly, in its directory when it works on the current one.
Outcome Run(const Export& e, Call& c);

// The result is one the export documents, the size query's lengths included.
bool Documented(const Export& e, const Call& c, int result);

// The one value that sql (with ?1 = key) reads; nothing without a row.
std::optional<std::string> ReadBack(const std::string& db, const char* sql, int key);

// Every user table, as text, for telling which ones a call changed.
std::vector<std::pair<std::string, std::string>> DumpTables(const std::string& db);
std::string IntegrityCheck(const std::string& db);

}  // namespace tvx_test::rel
