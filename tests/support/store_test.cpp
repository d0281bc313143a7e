#include "support/store_test.h"

#include <sqlite3.h>

#ifdef _WIN32
#  include <io.h>
#  include <windows.h>
#else
#  include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>

namespace tvx_test {
namespace {

#ifdef _WIN32
int DupDescriptor(int fd) { return _dup(fd); }
int Dup2Descriptor(int from, int to) { return _dup2(from, to); }
void CloseDescriptor(int fd) { _close(fd); }
#else
int DupDescriptor(int fd) { return dup(fd); }
int Dup2Descriptor(int from, int to) { return dup2(from, to); }
void CloseDescriptor(int fd) { close(fd); }
#endif

// A name no other test process or thread is using under the temporary
// directory (TMPDIR, or the Windows temporary path).
std::filesystem::path UniqueTempPath(const std::string& prefix) {
  // The random seed tells processes apart and the counter tells calls and threads within one
  // process apart. Only a name is made; the caller creates the file or directory.
  static std::atomic<unsigned> counter{0};
  static const unsigned seed = std::random_device{}();
  const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
  std::ostringstream name;
  name << prefix << std::hex << seed << '-' << now << '-' << counter++;
  return std::filesystem::temp_directory_path() / name.str();
}

std::mutex g_noticeMutex;
// Points into the running Capture's result, or is null when none runs. Read and written under
// g_noticeMutex, since a notice may come from another thread.
std::vector<Notice>* g_notices = nullptr;

void RecordNotice(tvx::platform::NoticeStyle style, const std::string& caption,
                  const std::string& text) {
  std::lock_guard<std::mutex> lock(g_noticeMutex);
  if (g_notices != nullptr) {
    g_notices->push_back({style, caption, text});
  } else {
    ADD_FAILURE() << "notice outside Capture: " << caption << ": " << text;
  }
}

// Every notice of the test binary is recorded, never shown.
class SinkEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { tvx::platform::SetNoticeSink(&RecordNotice); }
  void TearDown() override { tvx::platform::SetNoticeSink(nullptr); }
};
// The constant exists for its initialiser, which registers the environment before main runs.
// googletest takes ownership and deletes the object.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new SinkEnvironment);

}  // namespace

PlatformNotices::PlatformNotices() { tvx::platform::SetNoticeSink(nullptr); }
// Puts back RecordNotice, not whatever sink was set before, so these objects do not nest: the end
// of an inner one resumes recording for the outer one too.
PlatformNotices::~PlatformNotices() { tvx::platform::SetNoticeSink(&RecordNotice); }

std::ostream& operator<<(std::ostream& os, const Notice& n) {
  return os << (n.style == tvx::platform::NoticeStyle::kLibrary ? "library" : "statement")
            << " notice [" << n.caption << "] [" << n.text << "]";
}

std::string LibraryCaption() { return tvx::platform::HostExecutablePath(); }

Notice StatementNotice(const std::string& prefix, const std::string& sql) {
  return {tvx::platform::NoticeStyle::kStatement, kStatementCaption,
          prefix + "CSqlStatement::Execute  SQL: " + sql};
}

Notice LibraryNotice(const std::string& text) {
  return {tvx::platform::NoticeStyle::kLibrary, LibraryCaption(), text};
}

std::string CaptureStream(FILE* stream, const std::function<void()>& fn) {
  const std::filesystem::path name = UniqueTempPath("tvx-capture-");
  // Binary, so that the bytes read back are the bytes written: a text-mode
  // stream on Windows would turn each line feed into CR LF.
  FILE* file = std::fopen(name.string().c_str(), "w+b");
  if (file == nullptr) throw std::runtime_error("cannot create " + name.string());
  const int target = fileno(stream);
  // Text buffered before the call must leave through the old descriptor, or it would be counted as
  // output of fn.
  std::fflush(stream);
  const int saved = DupDescriptor(target);
  // Swapping the descriptor rather than the FILE also catches code that writes to the descriptor
  // directly.
  Dup2Descriptor(fileno(file), target);
  fn();
  // What fn left in the buffer has to reach the file before the old descriptor returns.
  std::fflush(stream);
  Dup2Descriptor(saved, target);
  CloseDescriptor(saved);
  // Closed before reading and removing, because Windows does not delete a file that the C runtime
  // still holds open.
  std::fclose(file);
  std::string text = ReadFile(name.string());
  std::filesystem::remove(name);
  return text;
}

Captured Capture(const std::function<void()>& fn) {
  Captured captured;
  {
    std::lock_guard<std::mutex> lock(g_noticeMutex);
    // The lock covers just the pointer change. Held while fn runs, it would deadlock with
    // RecordNotice, which takes the same mutex. Captures do not nest: an inner one leaves the
    // pointer null, and later notices of the outer one fail the test.
    g_notices = &captured.notices;
  }
  captured.out = CaptureStream(stdout, fn);
  {
    std::lock_guard<std::mutex> lock(g_noticeMutex);
    g_notices = nullptr;
  }
  return captured;
}

void Exec(const std::string& dbPath, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(dbPath.c_str(), &db), SQLITE_OK) << dbPath;
  char* error = nullptr;
  int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
  // The message is copied and the connection closed before the assertion, which returns from the
  // function at once when it fails.
  std::string message = error ? error : "";
  sqlite3_free(error);
  sqlite3_close(db);
  ASSERT_EQ(rc, SQLITE_OK) << message << "\n" << sql;
}

Rows Select(const std::string& dbPath, const std::string& sql) {
  Rows rows;
  sqlite3* db = nullptr;
  sqlite3_stmt* st = nullptr;
  EXPECT_EQ(sqlite3_open(dbPath.c_str(), &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), SQLITE_OK)
      << sqlite3_errmsg(db) << "\n"
      << sql;
  while (st != nullptr && sqlite3_step(st) == SQLITE_ROW) {
    std::vector<std::string> row;
    for (int c = 0; c < sqlite3_column_count(st); ++c) {
      const unsigned char* t = sqlite3_column_text(st, c);
      row.push_back(t ? std::string(reinterpret_cast<const char*>(t),
                                    static_cast<std::size_t>(sqlite3_column_bytes(st, c)))
                      : "<NULL>");
    }
    rows.push_back(row);
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return rows;
}

#ifdef _WIN32
std::string AnsiPath(const std::string& utf8) {
  const std::wstring wide = Utf8Path(utf8).wstring();
  const int n = ::WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return std::string();
  std::string ansi(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, ansi.data(), n, nullptr, nullptr);
  ansi.pop_back();  // the terminator
  return ansi;
}
#else
std::string AnsiPath(const std::string& utf8) { return utf8; }
#endif

std::filesystem::path Utf8Path(const std::string& path) { return std::filesystem::u8path(path); }

std::vector<std::string> ReadExportList(const std::string& path) {
  std::vector<std::string> names;
  std::ifstream in(Utf8Path(path));
  for (std::string line; std::getline(in, line);) {
    // A list checked out with CR LF line ends would otherwise give names ending in a carriage
    // return.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line[0] != '#') names.push_back(line);
  }
  return names;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(Utf8Path(path), std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string SchemaSql() { return ReadFile(TVX_SCHEMA_PATH); }

void StoreTest::SetUp() {
  std::filesystem::path dir = UniqueTempPath("tvx-test-");
  // create_directory returns false for a directory that already exists, so a name clash fails here
  // too.
  ASSERT_TRUE(std::filesystem::create_directory(dir)) << dir;
  dir_ = dir.string();
  db_ = NewDatabase();
}

void StoreTest::TearDown() {
  // Read-only entries would keep the tree (on Windows, read-only files).
  std::error_code ec;
  // A directory is visited before the iterator steps into it, so the permissions added in the body
  // already apply when its entries are read. Errors end the walk quietly, and remove_all then
  // deletes what it can.
  for (std::filesystem::recursive_directory_iterator it(dir_, ec), end; !ec && it != end;
       it.increment(ec)) {
#ifdef _WIN32
    ::SetFileAttributesA(it->path().string().c_str(), FILE_ATTRIBUTE_NORMAL);
#else
    std::error_code ignored;
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
#endif
  }
  std::filesystem::remove_all(dir_, ec);
}

std::string StoreTest::NewDatabase(const std::string& name) {
  // Read from disk once per process and reused for each database.
  static const std::string schema = SchemaSql();
  return DatabaseFrom(schema, name);
}

std::string StoreTest::DatabaseFrom(const std::string& sql, const std::string& name) {
  std::string path = Path(name);
  // Qualified because the member Exec hides the free function and runs on db_. SQLite creates the
  // file if needed; a name already used in this test is opened and added to, not replaced.
  tvx_test::Exec(path, sql);
  return path;
}

}  // namespace tvx_test
