// Counts of a user's files and directories, and items chosen by their
// membership links.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/store_test.h"
#include "tolvexstore.h"

namespace tvx_test {
namespace {

// Checks the file and directory counts and the listing of items by their links, each against a
// small fixed set of rows. The count tests also cover files that fail to open, lack the table or
// are locked by another connection, where the calls must give up at once. The listing tests parse
// the answer text back into ids, so that the order of rows does not matter, and then check unknown
// modes and answers too long for the buffer.
class CountTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    // Items 1 to 3 are alice's files, and 4 and 5 her directories. The others must not count for
    // her: '2', NULL and ' 0' are neither value, and bob and the capitalised Alice are other
    // owners.
    Exec("INSERT INTO Items (ID, TUserID, FileHash, IsDirectory) VALUES"
         " (1, 'alice', 'a', '0'), (2, 'alice', 'b', '0'), (3, 'alice', 'c', '0'),"
         " (4, 'alice', 'd', '1'), (5, 'alice', 'e', '1'), (6, 'alice', 'f', '2'),"
         " (7, 'alice', 'g', NULL), (8, 'bob', 'h', '0'), (9, 'Alice', 'i', '1'),"
         " (10, 'alice', 'j', ' 0')");
  }
  std::string missing() { return Path("missing/x.db"); }
};

TEST_F(CountTest, FilesAndDirectoriesOfTheOwner) {
  char owner[] = "ALICE";
  int files = -1;
  auto c = Capture([&] { files = GetFileNumber(owner, db_.c_str()); });
  EXPECT_EQ(files, 3);
  EXPECT_EQ(std::string(owner), "alice");
  EXPECT_EQ(c.out, "GetFilesNumber\n" + kStmtLines + kDbLines);

  char again[] = "Alice";
  int directories = -1;
  c = Capture([&] { directories = GetDirectoryNumber(again, db_.c_str()); });
  EXPECT_EQ(directories, 2) << "exact comparison with the lowercased id";
  EXPECT_EQ(c.out, "GetFilesNumber\n" + kStmtLines + kDbLines);

  char nobody[] = "carol";
  EXPECT_EQ(GetFileNumber(nobody, db_.c_str()), 0);
  EXPECT_EQ(GetDirectoryNumber(nobody, db_.c_str()), 0);
}

TEST_F(CountTest, FailuresCountZero) {
  const std::string bare = DatabaseFrom("CREATE TABLE Other (X)", "bare.db");
  char owner[] = "alice";
  int n = -1;
  auto c = Capture([&] { n = GetFileNumber(owner, bare.c_str()); });
  // A failed count gives the same 0 as an owner without items. Only the transcript, which lacks
  // the statement lines, tells them apart.
  EXPECT_EQ(n, 0);
  EXPECT_EQ(c.out, "GetFilesNumber\n" + kDbLines);
  c = Capture([&] { n = GetDirectoryNumber(owner, missing().c_str()); });
  EXPECT_EQ(n, 0);
  EXPECT_EQ(c.out, "GetFilesNumber\n" + kDbLines);
  EXPECT_TRUE(c.notices.empty());
}

// Another connection holds the file while the call runs and lets it go a
// moment later: a call that waited would see the rows.
TEST_F(CountTest, CountsAndThumbnailsDoNotWaitForALockedFile) {
  std::string schema = SchemaSql();
  // In WAL mode a writer does not keep readers out, so the lock would have no effect. The 26
  // characters removed are exactly the length of the text searched for.
  schema.replace(schema.find("PRAGMA journal_mode = WAL;"), 26, "");
  const std::string db = DatabaseFrom(
      schema + "INSERT INTO Items (TUserID, FileHash, IsDirectory, ThumbNail) VALUES"
               " ('alice', 'h', '0', 'QUJD'), ('alice', 'k', '1', NULL);",
      "rollback.db");
  auto whileLocked = [&](const std::function<void()>& call) {
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &holder), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    // The lock is dropped after one second on a second thread, as this one is busy with the call.
    // The join comes before the close, so the connection is still open for the rollback.
    std::thread release([holder] {
      std::this_thread::sleep_for(std::chrono::seconds(1));
      sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
    });
    call();
    release.join();
    sqlite3_close(holder);
  };
  char owner[] = "alice";
  int n = -1;
  whileLocked([&] { n = GetFileNumber(owner, db.c_str()); });
  EXPECT_EQ(n, 0);
  whileLocked([&] { n = GetDirectoryNumber(owner, db.c_str()); });
  EXPECT_EQ(n, 0);
  Buffer out;
  whileLocked([&] { n = GetThumbNail(out.data(), "h", db.c_str(), 0); });
  EXPECT_EQ(n, -1);
  EXPECT_EQ(out.str(), "!NO VALUE!") << "the statement cannot even be prepared";

  // The same calls now find the rows, so the zeros and the -1 above came from the lock and not
  // from the data.
  EXPECT_EQ(GetFileNumber(owner, db.c_str()), 1);
  EXPECT_EQ(GetDirectoryNumber(owner, db.c_str()), 1);
  EXPECT_EQ(GetThumbNail(out.data(), "h", db.c_str(), 0), 0);
  EXPECT_EQ(out.str(), "QUJD");
}

class ListItemsTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    // The links cover each way to be tied: contact 20 belongs to group 10 without an item, item 4
    // is tied by bob alone, item 5 is bob's but linked by alice, and item 6 is linked twice to one
    // group.
    Exec("INSERT INTO Items (ID, TUserID, FileHash) VALUES"
         " (1, 'alice', 'untied'), (2, 'alice', 'in group 10'), (3, 'alice', 'for contact 20'),"
         " (4, 'alice', 'tied by bob'), (5, 'bob', 'bobs, for contact 20'),"
         " (6, 'alice', 'twice in group 10');"
         "INSERT INTO GLICP (TUserID, FK_Contact, FK_Group, FK_Item) VALUES"
         " ('alice', 20, 10, NULL), ('alice', NULL, 10, 2), ('alice', 20, NULL, 3),"
         " ('bob', NULL, 11, 4), ('alice', 20, NULL, 5), ('alice', NULL, 10, 6),"
         " ('alice', NULL, 10, 6)");
  }
  // Sorted ids of the rows, and the header.
  std::pair<std::string, std::vector<int>> Listed(int mode, int recordId = 0) {
    char owner[] = "ALICE";
    Buffer out;
    EXPECT_EQ(ListItems(out.data(), owner, recordId, mode, db_.c_str(), 0), 0);
    EXPECT_EQ(std::string(owner), "alice");
    const std::string text = out.str();
    std::vector<int> ids;
    // The header ends at the second \x1c. An id follows it directly, and another follows each
    // \x1d, where atoi stops at the first character that is no digit.
    std::size_t header = text.find('\x1c', text.find('\x1c') + 1);
    for (std::size_t p = header; p != std::string::npos; p = text.find('\x1d', p + 1)) {
      ids.push_back(std::atoi(text.c_str() + p + 1));
    }
    // With no rows the text ends at the header, but the loop has still read one empty id as 0,
    // which is dropped here.
    if (header + 1 == text.size()) ids.clear();
    std::sort(ids.begin(), ids.end());
    return {text.substr(0, header + 1), ids};
  }
};

TEST_F(ListItemsTest, Modes) {
  EXPECT_EQ(Listed(1), (std::pair<std::string, std::vector<int>>{"14" HS "5" HS, {1, 2, 3, 4, 6}}));
  EXPECT_EQ(Listed(2).second, std::vector<int>{1})
      << "another owner's link counts; a contact's group link does not";
  // Item 5 belongs to bob, yet it is listed, because the owner of the link decides here and not
  // the owner of the item.
  EXPECT_EQ(Listed(3, 20).second, (std::vector<int>{3, 5}));
  // Item 6 has two links to group 10 but is listed once, and the row count in the header agrees.
  EXPECT_EQ(Listed(4, 10), (std::pair<std::string, std::vector<int>>{"14" HS "2" HS, {2, 6}}));
  EXPECT_EQ(Listed(3, 99), (std::pair<std::string, std::vector<int>>{"14" HS "0" HS, {}}));
}

TEST_F(ListItemsTest, TranscriptAndUnknownModes) {
  char owner[] = "alice";
  Buffer out;
  int r = -1;
  auto c = Capture([&] { r = ListItems(out.data(), owner, 0, 1, db_.c_str(), 0); });
  EXPECT_EQ(r, 0);
  EXPECT_EQ(c.out, "ListItems\n" + kStmtLines + kDbLines);
  // These modes run no statement, so the transcript has no statement lines and the answer is the
  // zero-column one.
  for (int mode : {0, 5, -1}) {
    c = Capture([&] { r = ListItems(out.data(), owner, 10, mode, db_.c_str(), 0); });
    EXPECT_EQ(r, 0);
    EXPECT_EQ(out.str(), "0" HS "0") << mode;
    EXPECT_EQ(c.out, "ListItems\n" + kDbLines);
  }
  EXPECT_EQ(ListItems(out.data(), owner, 0, 1, Path("missing/x.db").c_str(), 0), 0);
  EXPECT_EQ(out.str(), "unable to open database file0" HS "0");
}

TEST_F(ListItemsTest, LongListsEmptyTheBuffer) {
  Exec("UPDATE Items SET Comment = '" + std::string(10000, 'c') + "' WHERE ID = 1");
  char owner[] = "alice";
  Buffer out;
  // An answer that does not fit gives its length as the result instead of 0. The caller makes a
  // buffer one larger, for the terminator, and calls again.
  const int length = ListItems(out.data(), owner, 0, 2, db_.c_str(), 0);
  EXPECT_GT(length, 10000);
  EXPECT_EQ(out.str(), "");
  Buffer big(static_cast<std::size_t>(length) + 1);
  EXPECT_EQ(ListItems(big.data(), owner, 0, 2, db_.c_str(), 1), 0);
  EXPECT_EQ(big.str().size(), static_cast<std::size_t>(length));
}

}  // namespace
}  // namespace tvx_test
