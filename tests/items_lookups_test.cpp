// Item lookups by record id and hash, and the item classes.
#include <string>
#include <vector>

#include "support/store_test.h"
#include "tolvexstore.h"

namespace tvx_test {
namespace {

// Checks the lookups that find an item by record id or by hash, and the two functions that class
// an id or hash as file (0), directory (1), link set (2) or nothing (-1). The fixture seeds items
// that share a hash across owners, items with odd directory flags, and two link sets. Most tests
// then repeat the call on a database without the needed tables and on one that cannot be opened,
// because the answers for no row, no table and no database differ from function to function.
// Capture records the trace, which shows how many connections and statements a call used.
class LookupTest : public StoreTest {
 protected:
  // Items 4 to 8 carry the directory flags NULL, '2', '01', ' 0' and '', none of which is a plain
  // '0' or '1'. Link set 4 shares its id and hash with item 4, while link set 9 has no item. The
  // inserts name no columns, so the values must follow the table's column order.
  void SetUp() override {
    StoreTest::SetUp();
    Exec("INSERT INTO Items VALUES"
         " (1, 'alice', '1', '/a/one', 'h1', 'One', '0', 'n1', 'lm1', 'cr1', '10', 'first',"
         "  'VGh1', '3'),"
         " (2, 'bob', '2', '/b/one', 'h1', 'Bob One', '0', 'n2', 'lm2', 'cr2', '20', 'bobs',"
         "  NULL, NULL),"
         " (3, 'alice', '1', '/a/dir', 'hd', 'Dir', '1', 'n3', 'lm3', 'cr3', '0', '', NULL, '0'),"
         " (4, 'alice', '1', '/a/4', 'hn', 'NoKind', NULL, '', '', '', '', '', NULL, NULL),"
         " (5, 'alice', '1', '/a/5', 'h2', 'Two', '2', '', '', '', '', '', NULL, NULL),"
         " (6, 'alice', '1', '/a/6', 'h01', 'ZeroOne', '01', '', '', '', '', '', NULL, NULL),"
         " (7, 'alice', '1', '/a/7', 'hs', 'Space', ' 0', '', '', '', '', '', NULL, NULL),"
         " (8, 'alice', '1', '/a/8', 'he', 'Empty', '', '', '', '', '', '', NULL, NULL);"
         "INSERT INTO LinkSets VALUES (4, 'hn'), (9, 'lsonly');");
  }
  std::string missing() { return Path("missing/x.db"); }
  // Opens normally but has neither Items nor LinkSets, so the failure comes from the statement and
  // not from the open.
  std::string bare() { return DatabaseFrom("CREATE TABLE Other (X)", "bare.db"); }
};

TEST_F(LookupTest, ItemFromRecordIdReadsTheWholeRow) {
  Buffer out;
  int r = -1;
  auto c = Capture([&] { r = ItemFromRecordID(out.data(), 1, db_.c_str(), 0); });
  EXPECT_EQ(r, 0);
  // The head is the column count, 14, and the row count, 1. The fields follow in table order, here
  // with the thumbnail text included.
  EXPECT_EQ(out.str(), "14" HS "1" HS "1" FS "alice" FS "1" FS "/a/one" FS "h1" FS "One" FS "0" FS
                       "n1" FS "lm1" FS "cr1" FS "10" FS "first" FS "VGh1" FS "3");
  EXPECT_EQ(c.out, "ItemFromRecordID\n" + kStmtLines + kDbLines);

  // An unknown id keeps the 14 and ends in a separator. A missing table gives two zeros without
  // that last separator, so the two cases can be told apart.
  EXPECT_EQ(ItemFromRecordID(out.data(), 99, db_.c_str(), 0), 0);
  EXPECT_EQ(out.str(), "14" HS "0" HS);
  const std::string noItems = bare();
  EXPECT_EQ(ItemFromRecordID(out.data(), 1, noItems.c_str(), 0), 0);
  EXPECT_EQ(out.str(), "0" HS "0");
  EXPECT_EQ(ItemFromRecordID(out.data(), 1, missing().c_str(), 0), 0);
  // The open error is written directly before the zeros, with no separator between.
  EXPECT_EQ(out.str(), "unable to open database file0" HS "0");
}

TEST_F(LookupTest, ItemFromRecordIdEmptiesTheBufferForALongRow) {
  Exec("UPDATE Items SET Comment = '" + std::string(10000, 'c') + "' WHERE ID = 2");
  Buffer out;
  // The return value is the length needed. The retry passes 1 as the last argument, with a buffer
  // one byte larger for the terminator.
  const int length = ItemFromRecordID(out.data(), 2, db_.c_str(), 0);
  EXPECT_GT(length, 10000);
  EXPECT_EQ(out.str(), "");
  Buffer big(static_cast<std::size_t>(length) + 1);
  EXPECT_EQ(ItemFromRecordID(big.data(), 2, db_.c_str(), 1), 0);
  EXPECT_EQ(big.str().size(), static_cast<std::size_t>(length));
}

TEST_F(LookupTest, ItemFromHashGivesTheSummaryOfTheOwnersItems) {
  // A writable array, since the owner is lowercased in place.
  char owner[] = "ALICE";
  Buffer out;
  int r = -1;
  auto c = Capture([&] { r = ItemFromHash(out.data(), "h1", db_.c_str(), owner, 0); });
  EXPECT_EQ(r, 0);
  // The summary has 12 fields in an order of its own: the flag, id and security come last, and the
  // owner and thumbnail text are left out.
  EXPECT_EQ(out.str(), "Comment" HS "12" HS "1" HS "/a/one" FS "h1" FS "One" FS "n1" FS "lm1" FS
                       "cr1" FS "10" FS "first" FS "3" FS "0" FS "1" FS "1");
  EXPECT_EQ(std::string(owner), "alice");
  EXPECT_EQ(c.out, "ItemFromHash\n" + kStmtLines + kDbLines);

  // The owner works as a LIKE pattern, so "%" finds the items of both alice and bob.
  char everyone[] = "%";
  EXPECT_EQ(ItemFromHash(out.data(), "h1", db_.c_str(), everyone, 0), 0);
  // The first 13 characters are the head: 7 for "Comment", 2 for "12", 1 for the row count and 3
  // separators. The rows after it are not compared, because their order is open.
  EXPECT_EQ(out.str().substr(0, 13), "Comment" HS "12" HS "2" HS);
  EXPECT_EQ(ItemFromHash(out.data(), "nothing", db_.c_str(), owner, 0), 0);
  EXPECT_EQ(out.str(), "Comment" HS "12" HS "0" HS);
  const std::string noItems = bare();
  EXPECT_EQ(ItemFromHash(out.data(), "h1", noItems.c_str(), owner, 0), 0);
  EXPECT_EQ(out.str(), "Comment" HS "0" HS "0");
  EXPECT_EQ(ItemFromHash(out.data(), "h1", missing().c_str(), owner, 0), 0);
  EXPECT_EQ(out.str(), "Comment" HS "unable to open database file0" HS "0");
}

TEST_F(LookupTest, PathFromHashMatchesTheOwnerAsGiven) {
  char owner[] = "ALICE";
  Buffer out(TVX_SHORT_OUTPUT_LIMIT);
  int r = -1;
  // "ALICE" finds alice's item although it is passed on unchanged, because the comparison ignores
  // letter case. It also takes wildcards, as "b%" shows below.
  auto c = Capture([&] { r = PathFromHash(out.data(), "h1", db_.c_str(), owner, 0); });
  EXPECT_EQ(r, 0);
  EXPECT_EQ(out.str(), "/a/one");
  EXPECT_EQ(std::string(owner), "ALICE") << "not lowercased";
  EXPECT_EQ(c.out, "PathFromHash\n" + kStmtLines + kDbLines);

  EXPECT_EQ(PathFromHash(out.data(), "h1", db_.c_str(), "b%", 0), 0);
  EXPECT_EQ(out.str(), "/b/one");
  // No matching row gives an empty text with return code 0, unlike the marker text written when
  // the table is missing.
  EXPECT_EQ(PathFromHash(out.data(), "h1", db_.c_str(), "carol", 0), 0);
  EXPECT_EQ(out.str(), "");
  const std::string noItems = bare();
  EXPECT_EQ(PathFromHash(out.data(), "h1", noItems.c_str(), "alice", 0), 0);
  EXPECT_EQ(out.str(), "!NO VALUE!");
  EXPECT_EQ(PathFromHash(out.data(), "h1", missing().c_str(), "alice", 0), 0);
  // A failed open writes its message and then the same marker, in one string.
  EXPECT_EQ(out.str(), "DB Error: unable to open database file!NO VALUE!");
}

// Fixes the boundary with paths of 499, 500 and 501 characters: 499 is copied, while 500 already
// returns its length and empties the buffer.
TEST_F(LookupTest, PathFromHashShortLimit) {
  Exec("INSERT INTO Items (TUserID, LocalPath, FileHash) VALUES"
       " ('u', '" + std::string(499, 'p') + "', 'p499'), ('u', '" + std::string(500, 'p') +
       "', 'p500'), ('u', '" + std::string(501, 'p') + "', 'p501')");
  Buffer out(TVX_SHORT_OUTPUT_LIMIT);
  EXPECT_EQ(PathFromHash(out.data(), "p499", db_.c_str(), "u", 0), 0);
  EXPECT_EQ(out.str(), std::string(499, 'p'));
  EXPECT_EQ(PathFromHash(out.data(), "p500", db_.c_str(), "u", 0), 500);
  EXPECT_EQ(out.str(), "");
  // A fresh buffer, since the last call left the first one empty and it could not show that this
  // call empties it too.
  Buffer other(TVX_SHORT_OUTPUT_LIMIT);
  EXPECT_EQ(PathFromHash(other.data(), "p501", db_.c_str(), "u", 0), 501);
  EXPECT_EQ(other.str(), "");
  Buffer big(502);
  EXPECT_EQ(PathFromHash(big.data(), "p501", db_.c_str(), "u", 1), 0);
  EXPECT_EQ(big.str(), std::string(501, 'p'));
}

TEST_F(LookupTest, CommentFromHashListsEveryOwner) {
  Buffer out;
  int r = -1;
  auto c = Capture([&] { r = CommentFromHash(out.data(), "h1", db_.c_str(), 0); });
  EXPECT_EQ(r, 0);
  // No order is asked for.
  const std::string alice = "One" FS "first";
  const std::string bob = "Bob One" FS "bobs";
  // The head gives 2 columns and 2 rows, and either order of the rows is accepted.
  EXPECT_TRUE(out.str() == "2" HS "2" HS + alice + RS + bob ||
              out.str() == "2" HS "2" HS + bob + RS + alice)
      << out.str();
  EXPECT_EQ(c.out, "CommentFromHash\n" + kStmtLines + kDbLines);
  EXPECT_EQ(CommentFromHash(out.data(), "nothing", db_.c_str(), 0), 0);
  EXPECT_EQ(out.str(), "2" HS "0" HS);
  const std::string noItems = bare();
  EXPECT_EQ(CommentFromHash(out.data(), "h1", noItems.c_str(), 0), 0);
  EXPECT_EQ(out.str(), "0" HS "0");
}

// Item 4 has no flag, so the link set with its id decides and the class is 2. Flags such as '01'
// or ' 0' are not read as numbers and give -1.
TEST_F(LookupTest, ItemClasses) {
  struct ById {
    int id;
    int expected;
  } ids[] = {{1, 0}, {3, 1}, {4, 2}, {5, -1}, {6, -1}, {7, -1}, {8, -1}, {9, 2},
             {0, -1}, {-1, -1}, {99, -1}};
  for (const ById& t : ids) EXPECT_EQ(WhatIsID(t.id, db_.c_str()), t.expected) << t.id;

  struct ByHash {
    const char* hash;
    int expected;
  } hashes[] = {{"h1", 0},     {"hd", 1},       {"hn", 2},  {"lsonly", 2},
                {"h2", -1},    {"h01", -1},     {"hs", -1}, {"he", -1},
                {"nothing", -1}, {"%", -1}};
  // The "%" case shows that the hash is compared as plain text and not as a pattern.
  for (const ByHash& t : hashes) EXPECT_EQ(WhatIs(t.hash, db_.c_str()), t.expected) << t.hash;
}

TEST_F(LookupTest, ItemClassTraces) {
  int r = 0;
  auto c = Capture([&] { r = WhatIsID(3, db_.c_str()); });
  EXPECT_EQ(r, 1);
  EXPECT_EQ(c.out, "WhatIsID\n" + kStmtLines + kDbLines) << "a directory needs one lookup";
  c = Capture([&] { r = WhatIs("lsonly", db_.c_str()); });
  EXPECT_EQ(r, 2);
  // A link set costs two lookups, each with its own connection: first the items, then the link
  // sets.
  EXPECT_EQ(c.out, "WhatIs\n" + kStmtLines + kDbLines + kStmtLines + kDbLines);
  EXPECT_TRUE(c.notices.empty());
}

// A database that cannot be read names nothing; a link set is still found
// when only the item table is missing.
TEST_F(LookupTest, ItemClassesOfUnreadableDatabases) {
  const std::string path = missing();
  int r = 0;
  auto c = Capture([&] { r = WhatIsID(9, path.c_str()); });
  EXPECT_EQ(r, -1);
  // Both lookups are still tried after the first open fails, so two connection traces appear
  // without a statement.
  EXPECT_EQ(c.out, "WhatIsID\n" + kDbLines + kDbLines);
  EXPECT_EQ(WhatIs("lsonly", path.c_str()), -1);

  const std::string noTables = bare();
  EXPECT_EQ(WhatIsID(9, noTables.c_str()), -1);
  EXPECT_EQ(WhatIs("lsonly", noTables.c_str()), -1);

  const std::string linkSetsOnly = DatabaseFrom(
      "CREATE TABLE LinkSets (ID INTEGER PRIMARY KEY, LinkSetHash TEXT);"
      "INSERT INTO LinkSets VALUES (9, 'lsonly');",
      "linksets.db");
  // The failed item lookup does not end the search, so link set 9 is found.
  EXPECT_EQ(WhatIsID(9, linkSetsOnly.c_str()), 2);
  EXPECT_EQ(WhatIs("lsonly", linkSetsOnly.c_str()), 2);
  EXPECT_EQ(WhatIsID(8, linkSetsOnly.c_str()), -1);

  const std::string itemsOnly = DatabaseFrom(
      "CREATE TABLE Items (ID INTEGER PRIMARY KEY, FileHash TEXT, IsDirectory TEXT);"
      "INSERT INTO Items VALUES (1, 'h', '1'), (2, 'x', 'x');",
      "items.db");
  EXPECT_EQ(WhatIsID(1, itemsOnly.c_str()), 1);
  // The flag 'x' is neither '0' nor '1', and no link set table exists to give another answer.
  EXPECT_EQ(WhatIsID(2, itemsOnly.c_str()), -1);
  EXPECT_EQ(WhatIs("x", itemsOnly.c_str()), -1);

  // A stored value that reads like a failure text is still a value.
  const std::string oddIds = DatabaseFrom(
      "CREATE TABLE LinkSets (ID TEXT, LinkSetHash TEXT);"
      "INSERT INTO LinkSets VALUES ('!NO VALUE!', 'odd');",
      "odd.db");
  // The id column is TEXT here because an INTEGER PRIMARY KEY would reject this value.
  EXPECT_EQ(WhatIs("odd", oddIds.c_str()), 2);
}

}  // namespace
}  // namespace tvx_test
