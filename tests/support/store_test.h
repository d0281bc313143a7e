// Shared test support: a scratch directory with a database made from the
// reference schema, direct SQL for setting up and inspecting files, and
// capture of trace lines (standard output) and notices.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"

// Separators of result text, as literals that concatenate safely.
#define HS "\x1c"
#define RS "\x1d"
#define FS "\x1e"

namespace tvx_test {

// Texts that the tests' own namespace-scope strings are built from are not
// inline: each unit then initialises its copy before what it builds from it,
// where inline variables' initialisers may run in any order (clang on
// Windows runs them after the unit's own).

// Destructor trace lines of one statement and of one connection.
const std::string kStmtLines = "CSqlStatement Destructor.\ncalling sqlite3_finalize()\n";
const std::string kDbLines = "CDbSQLite destructor.\ncalling sqlite3_close()\n";

struct Notice {
  tvx::platform::NoticeStyle style;
  std::string caption;
  std::string text;
  bool operator==(const Notice& o) const {
    return style == o.style && caption == o.caption && text == o.text;
  }
};
std::ostream& operator<<(std::ostream& os, const Notice& n);

#ifdef _WIN32
const std::string kPathSep = "\\";
#else
const std::string kPathSep = "/";
#endif

// Caption of the statement notice and of the library notice.
const std::string kStatementCaption = "CSqlStatement::Execute ";
std::string LibraryCaption();
Notice StatementNotice(const std::string& prefix, const std::string& sql);
Notice LibraryNotice(const std::string& text);

struct Captured {
  std::string out;              // everything written to standard output
  std::vector<Notice> notices;  // in the order they were shown
};

// Runs fn with standard output redirected to a file and the notice sink
// recording.
Captured Capture(const std::function<void()>& fn);
// Everything written to stream (stdout or stderr), C stdio or descriptor,
// while fn runs.
std::string CaptureStream(FILE* stream, const std::function<void()>& fn);

// A caller's output buffer, prefilled with '#' so that "left as is" can be
// told from "emptied".
struct Buffer {
  // Never empty: the last byte is the terminator.
  explicit Buffer(std::size_t size = 10000) : bytes(std::max<std::size_t>(size, 1), '#') {
    bytes.back() = '\0';
  }
  char* data() { return bytes.data(); }
  std::string str() const { return std::string(bytes.data()); }
  bool untouched() const { return bytes[0] == '#' && bytes[1] == '#'; }
  std::vector<char> bytes;
};

// While alive, notices reach the platform's own presentation instead of the
// recording sink: a message box on Windows, a line on standard error here.
class PlatformNotices {
 public:
  PlatformNotices();
  ~PlatformNotices();
  PlatformNotices(const PlatformNotices&) = delete;
  PlatformNotices& operator=(const PlatformNotices&) = delete;
};

using Rows = std::vector<std::vector<std::string>>;

// Runs SQL on a file directly through the engine; fails the test on error.
void Exec(const std::string& dbPath, const std::string& sql);
// Rows as text; NULL reads "<NULL>" so tests can tell it from "(null)".
Rows Select(const std::string& dbPath, const std::string& sql);
// The paths the build writes into the tests (the checkout's own: the schema,
// the export list, the library) are UTF-8, whatever the checkout is called.
// Windows' narrow file calls would read their bytes in the ANSI code page, so
// streams open them through this, and the ...A calls of Windows take
// AnsiPath (the identity elsewhere).
std::filesystem::path Utf8Path(const std::string& path);
std::string AnsiPath(const std::string& utf8);
// The names of src/exports.list, in its order.
std::vector<std::string> ReadExportList(const std::string& path);

// Reads path as Utf8Path does.
std::string ReadFile(const std::string& path);
std::string SchemaSql();

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A fresh database from the reference schema at dir/name.
  std::string NewDatabase(const std::string& name = "store.db");
  // A database made from the given SQL instead.
  std::string DatabaseFrom(const std::string& sql, const std::string& name);
  std::string Path(const std::string& name) const { return dir_ + kPathSep + name; }

  void Exec(const std::string& sql) { tvx_test::Exec(db_, sql); }
  Rows Select(const std::string& sql) { return tvx_test::Select(db_, sql); }

  std::string dir_;
  std::string db_;  // NewDatabase() of SetUp
};

}  // namespace tvx_test
