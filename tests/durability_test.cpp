// What the durability settings of the library's connections leave on disk,
// and how they meet the connections of other clients on the same file.
// (What survives a power loss: tests/reliability/crash_test.cpp.)
#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <thread>

#include "db/Durability.h"
#include "support/store_test.h"
#include "tolvexstore.h"

namespace tvx_test {
namespace {

namespace fs = std::filesystem;

class DurabilityTest : public StoreTest {
 protected:
  void TearDown() override {
    tvx::SetDurability(nullptr);
    StoreTest::TearDown();
  }

  std::string Journal() const { return ReadFile(db_ + "-journal"); }
  bool HasJournal() const { return fs::exists(Utf8Path(db_ + "-journal")); }

  int SetProperty(const std::string& name, const std::string& value) {
    int id = 0;
    Capture([&] { id = SetPropertyValue(name.c_str(), value.c_str(), db_.c_str()); });
    return id;
  }
  int AddGroupNamed(std::string name) {
    std::string owner = "alice";
    char* group[] = {owner.data(), name.data()};
    int id = 0;
    Capture([&] { id = AddGroup(db_.c_str(), group); });
    return id;
  }
};

// A peer: a connection of another client, at the engine's defaults.
class Peer {
 public:
  explicit Peer(const std::string& path) {
    EXPECT_EQ(sqlite3_open(path.c_str(), &db_), SQLITE_OK);
    sqlite3_busy_timeout(db_, 60000);
  }
  ~Peer() { sqlite3_close(db_); }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  int Run(const std::string& sql) { return sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr); }
  std::string JournalMode() {
    sqlite3_stmt* st = nullptr;
    std::string mode;
    if (sqlite3_prepare_v2(db_, "PRAGMA journal_mode", -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW) {
      mode = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    }
    sqlite3_finalize(st);
    return mode;
  }

 private:
  sqlite3* db_ = nullptr;
};

TEST_F(DurabilityTest, AWriteKeepsTheRollbackJournalEmptied) {
  ASSERT_FALSE(HasJournal());
  Buffer out;
  Capture([&] { GetPropertyValue(out.data(), "k", db_.c_str()); });
  EXPECT_FALSE(HasJournal()) << "a call that only reads wrote a journal";

  EXPECT_GT(SetProperty("k", "v"), 0);
  ASSERT_TRUE(HasJournal());
  EXPECT_EQ(Journal(), "");
  EXPECT_GT(SetProperty("k2", "v2"), 0);
  EXPECT_EQ(Journal(), "");
  // The journal mode is the connection's: the file is not changed.
  EXPECT_EQ(Select("PRAGMA journal_mode"), (Rows{{"delete"}}));
  EXPECT_EQ(Select("SELECT Name, Value FROM AppProperties ORDER BY Name"),
            (Rows{{"k", "v"}, {"k2", "v2"}}));
}

TEST_F(DurabilityTest, AFileInWalModeStaysInWalMode) {
  Exec("PRAGMA journal_mode = WAL");
  EXPECT_GT(SetProperty("k", "v"), 0);
  EXPECT_FALSE(HasJournal());
  EXPECT_EQ(Select("PRAGMA journal_mode"), (Rows{{"wal"}}));
  EXPECT_EQ(Select("SELECT Value FROM AppProperties WHERE Name = 'k'"), (Rows{{"v"}}));
}

// Deleted content stays gone from the file (the engine's secure delete) and
// from the journal beside it, which a journal that keeps its old page images
// would still show.
TEST_F(DurabilityTest, DeletedContentStaysGone) {
  const std::string marker = "a-group-name-to-forget";
  const struct {
    const tvx::Durability* settings;
    bool journalShowsIt;
  } cases[] = {
      {nullptr, false},
      {&tvx::kDurabilityAlternatives[5], true},
  };
  ASSERT_STREQ(cases[1].settings->name, "PersistKeptFull");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings == nullptr ? "the library's" : c.settings->name);
    db_ = NewDatabase(std::string(c.settings == nullptr ? "library" : c.settings->name) + ".db");
    tvx::SetDurability(c.settings);
    const int group = AddGroupNamed(marker);
    ASSERT_GT(group, 0);
    ASSERT_NE(ReadFile(db_).find(marker), std::string::npos);
    std::string owner = "alice";
    int result = -1;
    Capture([&] { result = DeleteGroup(owner.data(), group, db_.c_str()); });
    ASSERT_EQ(result, 0);
    ASSERT_EQ(Select("SELECT COUNT(*) FROM Groups"), (Rows{{"0"}}));
    EXPECT_EQ(ReadFile(db_).find(marker), std::string::npos) << "in the database file";
    EXPECT_EQ(Journal().find(marker) != std::string::npos, c.journalShowsIt) << "in the journal";
  }
}

// Other clients' connections run in the engine's default journal mode,
// which deletes the journal; the library's keep it. Taking turns on one
// file, each sees every write of the other, and neither fails.
TEST_F(DurabilityTest, PeersInTheDefaultJournalModeTakeTurns) {
  for (int turn = 0; turn < 4; ++turn) {
    const std::string n = std::to_string(turn);
    EXPECT_GT(SetProperty("library" + n, n), 0);
    EXPECT_TRUE(HasJournal());
    {
      Peer peer(db_);
      EXPECT_EQ(peer.Run("INSERT INTO AppProperties (Name, Value) VALUES ('peer" + n + "', '" +
                         n + "')"),
                SQLITE_OK);
      EXPECT_EQ(peer.JournalMode(), "delete");
    }
    EXPECT_FALSE(HasJournal()) << "the peer's commit deletes the journal";
    Buffer out;
    Capture([&] { GetPropertyValue(out.data(), ("peer" + n).c_str(), db_.c_str()); });
    EXPECT_EQ(out.str(), n);
  }
  EXPECT_EQ(Select("SELECT COUNT(*) FROM AppProperties"), (Rows{{"8"}}));
  EXPECT_EQ(Select("PRAGMA integrity_check"), (Rows{{"ok"}}));
}

// The same at once: a peer and the library write from two threads.
TEST_F(DurabilityTest, PeersInTheDefaultJournalModeWriteAtTheSameTime) {
  constexpr int kWrites = 40;
  int libraryDone = 0, peerDone = 0;
  Capture([&] {
    std::thread peer([&] {
      for (int i = 0; i < kWrites; ++i) {
        Peer p(db_);
        const std::string n = std::to_string(i);
        if (p.Run("INSERT INTO AppProperties (Name, Value) VALUES ('peer" + n + "', '" + n +
                  "')") == SQLITE_OK) {
          ++peerDone;
        }
      }
    });
    for (int i = 0; i < kWrites; ++i) {
      const std::string name = "library" + std::to_string(i);
      if (SetPropertyValue(name.c_str(), "v", db_.c_str()) > 0) ++libraryDone;
    }
    peer.join();
  });
  EXPECT_EQ(libraryDone, kWrites);
  EXPECT_EQ(peerDone, kWrites);
  EXPECT_EQ(Select("SELECT COUNT(*) FROM AppProperties"), (Rows{{std::to_string(2 * kWrites)}}));
  EXPECT_EQ(Select("PRAGMA integrity_check"), (Rows{{"ok"}}));
}

}  // namespace
}  // namespace tvx_test
