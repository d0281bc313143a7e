// The file system in memory that the export-sequence fuzzer runs on. What
// the fuzzer finds is only worth as much as its likeness to the disk, so
// everything here runs on the disk and in memory and must answer the same.
#include "reliability/memory_vfs.h"

#include <sqlite3.h>
#include <unistd.h>

#include <functional>

#include "reliability/reliability_test.h"

namespace tvx_test::rel {
namespace {

struct Answer {
  int result;
  int notices;
  std::string text;
  std::vector<std::pair<std::string, std::string>> tables;
};

// Steps of SQL on named connections, each answered by its result code and
// the first column of each row, as one transcript.
class Script {
 public:
  explicit Script(const std::string& db) : db_(db) {}
  ~Script() {
    for (sqlite3* h : handles_) sqlite3_close(h);
  }
  Script(const Script&) = delete;
  Script& operator=(const Script&) = delete;

  void Run(std::size_t connection, const char* sql) {
    while (handles_.size() <= connection) {
      sqlite3* h = nullptr;
      transcript_ += "open " + std::to_string(sqlite3_open(db_.c_str(), &h)) + "\n";
      handles_.push_back(h);
    }
    sqlite3_stmt* st = nullptr;
    int rc = sqlite3_prepare_v2(handles_[connection], sql, -1, &st, nullptr);
    transcript_ += std::to_string(connection) + ": " + sql + " ->";
    if (rc == SQLITE_OK) {
      while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        const unsigned char* v = sqlite3_column_text(st, 0);
        transcript_ +=
            std::string(" ") + (v == nullptr ? "NULL" : reinterpret_cast<const char*>(v));
      }
    }
    sqlite3_finalize(st);
    transcript_ += " " + std::to_string(rc) + "\n";
  }
  const std::string& transcript() const { return transcript_; }

 private:
  std::string db_;
  std::vector<sqlite3*> handles_;
  std::string transcript_;
};

class MemoryVfsTest : public ReliabilityTest, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    ReliabilityTest::SetUp();
    Seed(GetParam());
    image_ = ReadFile(seed_);
  }
  void TearDown() override {
    InMemory(false);
    ReliabilityTest::TearDown();
  }

  // From now on the engine works in memory, on the seed's image at the
  // working copy's path; or on the disk again, with the memory emptied.
  std::string InMemory(bool on) {
    const std::string db = Path("work/tolvex1.dat");
    memfs::Clear();
    if (!on) {
      memfs::Uninstall();
      return FreshCopy();
    }
    memfs::Install();
    memfs::Put(db, image_);
    return db;
  }

  static Answer Answered(const Export& e, const std::string& db) {
    GuardedBuffer buffer(BufferSize(e));
    Call c = MakeCall(e, db, buffer.data());
    const Outcome o = rel::Run(e, c);
    return {o.result, o.notices, buffer.Untouched() ? "<untouched>" : buffer.str(), DumpTables(db)};
  }

  // The transcript of the same steps on the disk and in memory.
  std::pair<std::string, std::string> BothWays(
      const std::function<std::string(const std::string& db)>& steps) {
    const std::string disk = steps(InMemory(false));
    return {disk, steps(InMemory(true))};
  }

  std::string image_;
};

TEST_P(MemoryVfsTest, EveryExportAnswersAsOnTheDisk) {
  for (const Export& e : Catalogue()) {
    SCOPED_TRACE(e.name);
    const Answer disk = Answered(e, InMemory(false));
    const Answer memory = Answered(e, InMemory(true));
    EXPECT_EQ(memory.result, disk.result);
    EXPECT_EQ(memory.notices, disk.notices);
    EXPECT_EQ(memory.text, disk.text);
    EXPECT_EQ(memory.tables, disk.tables);
  }
}

// Two connections, each without a busy time-out: a second writer, a reader
// during a write, a writer waiting for a reader to go.
TEST_P(MemoryVfsTest, LocksKeepConnectionsApartAsOnTheDisk) {
  const auto [disk, memory] = BothWays([](const std::string& db) {
    Script s(db);
    s.Run(0, "BEGIN IMMEDIATE");
    s.Run(0, "INSERT INTO MimeTypes VALUES ('a', 'b')");
    s.Run(1, "INSERT INTO MimeTypes VALUES ('c', 'd')");
    s.Run(1, "SELECT count(*) FROM MimeTypes");
    s.Run(1, "BEGIN");
    s.Run(1, "SELECT count(*) FROM MimeTypes");
    s.Run(0, "COMMIT");
    s.Run(1, "SELECT count(*) FROM MimeTypes");
    s.Run(1, "COMMIT");
    s.Run(0, "COMMIT");
    s.Run(1, "SELECT count(*) FROM MimeTypes");
    s.Run(1, "PRAGMA integrity_check");
    return s.transcript();
  });
  EXPECT_EQ(memory, disk);
  // The script meets the locks: the second writer is refused.
  EXPECT_NE(disk.find("1: INSERT INTO MimeTypes VALUES ('c', 'd') -> 5\n"), std::string::npos)
      << disk;
}

TEST_P(MemoryVfsTest, PathsResolveAsOnTheDisk) {
  const std::string work = Path("work");
  const auto [disk, memory] = BothWays([&](const std::string&) {
    char cwd[4096];
    if (::getcwd(cwd, sizeof cwd) == nullptr || ::chdir(work.c_str()) != 0) return std::string();
    Script relative("tolvex1.dat");
    relative.Run(0, "SELECT * FROM MimeTypes");
    const bool back = ::chdir(cwd) == 0;
    Script roundabout(Path("work/./folder/../tolvex1.dat"));
    roundabout.Run(0, "SELECT count(*) FROM Items");
    Script elsewhere(Path("missing/tolvex1.dat"));
    elsewhere.Run(0, "SELECT 1");
    return relative.transcript() + roundabout.transcript() + elsewhere.transcript() +
           (back ? "" : "no way back");
  });
  EXPECT_EQ(memory, disk);
  EXPECT_NE(disk.find("0: SELECT * FROM MimeTypes -> txt 101\n"), std::string::npos) << disk;
}

INSTANTIATE_TEST_SUITE_P(Journal, MemoryVfsTest, ::testing::Values("WAL", "DELETE"));

}  // namespace
}  // namespace tvx_test::rel
