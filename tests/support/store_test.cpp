#include "support/store_test.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

namespace tvx_test {
namespace {

std::mutex g_noticeMutex;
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
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new SinkEnvironment);

}  // namespace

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

Captured Capture(const std::function<void()>& fn) {
  Captured captured;
  char name[] = "/tmp/tvx-stdout-XXXXXX";
  int fd = mkstemp(name);
  if (fd < 0) throw std::runtime_error("mkstemp failed");
  std::fflush(stdout);
  int saved = dup(STDOUT_FILENO);
  dup2(fd, STDOUT_FILENO);
  {
    std::lock_guard<std::mutex> lock(g_noticeMutex);
    g_notices = &captured.notices;
  }
  fn();
  std::fflush(stdout);
  dup2(saved, STDOUT_FILENO);
  close(saved);
  close(fd);
  {
    std::lock_guard<std::mutex> lock(g_noticeMutex);
    g_notices = nullptr;
  }
  captured.out = ReadFile(name);
  unlink(name);
  return captured;
}

void Exec(const std::string& dbPath, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(dbPath.c_str(), &db), SQLITE_OK) << dbPath;
  char* error = nullptr;
  int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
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
      << sqlite3_errmsg(db) << "\n" << sql;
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

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string SchemaSql() { return ReadFile(TVX_SCHEMA_PATH); }

void StoreTest::SetUp() {
  const char* base = getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/tvx-test-XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  ASSERT_NE(mkdtemp(buf.data()), nullptr);
  dir_ = buf.data();
  db_ = NewDatabase();
}

void StoreTest::TearDown() {
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

std::string StoreTest::NewDatabase(const std::string& name) {
  static const std::string schema = SchemaSql();
  return DatabaseFrom(schema, name);
}

std::string StoreTest::DatabaseFrom(const std::string& sql, const std::string& name) {
  std::string path = Path(name);
  tvx_test::Exec(path, sql);
  return path;
}

}  // namespace tvx_test
