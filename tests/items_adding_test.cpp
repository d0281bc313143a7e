// Adding, changing and deleting items through their exported functions.
#include <string>
#include <vector>

#include "item_record.h"
#include "support/local_paths.h"
#include "support/store_test.h"
#include "tolvexstore.h"

namespace tvx_test {
namespace {

// Drives the calls that add, change and delete items, and compares four things: the return code,
// the printed transcript, the notices shown and the rows left in the table. The SQL texts here
// must match the library's statements character for character, because notices and transcripts
// quote them. Most failures come from three prepared databases: one that cannot be opened, one
// without an Items table and one that refuses a repeated path. AddDirectory and AddLink share the
// duplicate check and the insert but differ in their failure codes and notices, so both are
// tested.
const std::string kInsertSql =
    "INSERT INTO Items (TUserID, Security, LocalPath, FileHash, DisplayName, IsDirectory, "
    "NewFileHash, LastModified, Created, FileSize, Comment, ThumbNail, ThumbNailSize) SELECT "
    "?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13 WHERE NOT EXISTS (SELECT 1 FROM "
    "Items WHERE FileHash = ?4 AND TUserID = ?1)";
// Eleven fields are set and the record id follows as ?12. The two thumbnail columns are absent, so
// a change leaves a stored thumbnail alone.
const std::string kUpdateSql =
    "UPDATE Items SET TUserID = ?1, Security = ?2, LocalPath = ?3, FileHash = ?4, "
    "DisplayName = ?5, IsDirectory = ?6, NewFileHash = ?7, LastModified = ?8, Created = ?9, "
    "FileSize = ?10, Comment = ?11 WHERE ID = ?12";
// This is the transcript of a duplicate check whose statement could be prepared. When preparing
// fails, kStmtLines is missing and the kDbLines part remains, which is how the failure tests tell
// the cases apart.
const std::string kCheckLines = "CheckHashAndUserAlreadyExists\n" + kStmtLines + kDbLines;
const std::string kInsertLines = kStmtLines + kDbLines;
// The columns stand in the order of the record's entries, so a selected row can be compared
// directly with ItemRecord::row().
const char kAllColumns[] =
    "SELECT TUserID, Security, LocalPath, FileHash, DisplayName, IsDirectory, NewFileHash, "
    "LastModified, Created, FileSize, Comment, ThumbNail, ThumbNailSize FROM Items ORDER BY ID";

class AddingTest : public StoreTest {
 protected:
  // The directory in this path is not created, so the database file can be neither opened nor
  // made.
  std::string missing() { return Path("missing/x.db"); }
  // Two items with the same path but different hashes pass the duplicate check and then break the
  // UNIQUE rule, which makes the insert fail while it runs, not while it is prepared.
  std::string uniquePaths() {
    return DatabaseFrom(
        "CREATE TABLE Items (ID INTEGER PRIMARY KEY, TUserID, Security, LocalPath UNIQUE, "
        "FileHash, DisplayName, IsDirectory, NewFileHash, LastModified, Created, FileSize, "
        "Comment, ThumbNail, ThumbNailSize)",
        "unique.db");
  }
  // The file opens normally, but a statement on Items cannot be prepared.
  std::string bare() { return DatabaseFrom("CREATE TABLE Other (X)", "bare.db"); }
};

TEST_F(AddingTest, AddDirectoryStoresTheRecordAsPassed) {
  ItemRecord item = Item("Alice_01", "h'1\"");
  // Quotes, a semicolon and a comment mark would break or extend the statement if the value were
  // pasted into its text. Bound as a parameter, it must come back unchanged.
  item.values[4] = "it's \"quoted\"; DROP TABLE Items; --";
  int r = 0;
  auto c = Capture([&] { r = AddDirectory(db_.c_str(), item.get()); });
  EXPECT_EQ(r, 1);
  EXPECT_EQ(c.out, "AddDirectory\n" + kCheckLines + kInsertLines);
  EXPECT_TRUE(c.notices.empty());
  EXPECT_EQ(item.values[0], "alice_01") << "the caller's string is lowercased";
  EXPECT_EQ(Select(kAllColumns), Rows{item.row()});
}

TEST_F(AddingTest, OneItemPerOwnerAndHash) {
  ItemRecord first = Item("alice", "h1");
  EXPECT_EQ(AddDirectory(db_.c_str(), first.get()), 1);

  // The owner is lowercased before the check, so ALICE meets the stored alice. The changed display
  // name would show in the final rows if the duplicate were written after all.
  ItemRecord again = Item("ALICE", "h1");
  again.values[4] = "changed";
  int r = -1;
  auto c = Capture([&] { r = AddDirectory(db_.c_str(), again.get()); });
  EXPECT_EQ(r, 0);
  EXPECT_EQ(c.out, "AddDirectory\n" + kCheckLines) << "no insert after a duplicate";
  EXPECT_EQ(again.values[0], "alice");

  ItemRecord otherOwner = Item("bob", "h1");
  EXPECT_EQ(AddDirectory(db_.c_str(), otherOwner.get()), 2);
  ItemRecord otherHash = Item("alice", "h2");
  EXPECT_EQ(AddDirectory(db_.c_str(), otherHash.get()), 3);
  // The check compares exactly: wildcards in the owner are plain characters.
  ItemRecord pattern = Item("alic_", "h1");
  // Under LIKE the underscore would match any one character, so alic_ would find alice with the
  // same hash and the result would be 0. The new id 4 shows that it did not.
  EXPECT_EQ(AddDirectory(db_.c_str(), pattern.get()), 4);
  EXPECT_EQ(Select("SELECT ID, TUserID, DisplayName FROM Items ORDER BY ID"),
            (Rows{{"1", "alice", "file.txt"},
                  {"2", "bob", "file.txt"},
                  {"3", "alice", "file.txt"},
                  {"4", "alic_", "file.txt"}}));
}

TEST_F(AddingTest, AddDirectoryFailuresShowTheirNotices) {
  ItemRecord item = Item("alice", "h1");
  const std::string path = missing();
  int r = 0;
  auto c = Capture([&] { r = AddDirectory(path.c_str(), item.get()); });
  // The duplicate check cannot open the file either, as the two kDbLines blocks show, but it lets
  // the add go on. Only the second attempt raises a notice and sets the code.
  EXPECT_EQ(r, -8);
  EXPECT_EQ(c.out, "AddDirectory\nCheckHashAndUserAlreadyExists\n" + kDbLines + kDbLines);
  EXPECT_EQ(c.notices, std::vector<Notice>{LibraryNotice(
                           "Could not open " + path +
                           " Last Error Was: unable to open database file")});

  // Without the table the check finds no duplicate and the insert fails.
  const std::string noItems = bare();
  c = Capture([&] { r = AddDirectory(noItems.c_str(), item.get()); });
  // The file opens here, so the code is -9 and not -8, and the failure is told twice: once for the
  // statement and once for the whole add.
  EXPECT_EQ(r, -9);
  EXPECT_EQ(c.out, "AddDirectory\nCheckHashAndUserAlreadyExists\n" + kDbLines + kDbLines);
  EXPECT_EQ(c.notices,
            (std::vector<Notice>{StatementNotice("SQLITE_MISUSE ", kInsertSql),
                                 LibraryNotice("Could not add record. SQL Was: " + kInsertSql +
                                               " Last Error Was: no such table: Items")}));

  const std::string unique = uniquePaths();
  EXPECT_EQ(AddDirectory(unique.c_str(), item.get()), 1);
  // The owner is the same but the hash is new, so the item passes the check and fails on its path.
  ItemRecord samePath = Item("alice", "h2");
  c = Capture([&] { r = AddDirectory(unique.c_str(), samePath.get()); });
  EXPECT_EQ(r, -9);
  EXPECT_EQ(c.out, "AddDirectory\n" + kCheckLines + kInsertLines);
  EXPECT_EQ(c.notices, (std::vector<Notice>{
                           StatementNotice("SQLITE_ERROR ", kInsertSql),
                           LibraryNotice("Could not add record. SQL Was: " + kInsertSql +
                                         " Last Error Was: UNIQUE constraint failed: "
                                         "Items.LocalPath")}));
  EXPECT_EQ(tvx_test::Select(unique, "SELECT COUNT(*) FROM Items"), Rows{{"1"}});
}

TEST_F(AddingTest, AddLinkStoresAReadableFile) {
  const std::string file = Path("notes.txt");
  MakeFile(file);
  // The caller's IsDirectory is stored whatever the path is.
  ItemRecord item = Item("Bob", "hf", file, "1");
  int r = 0;
  auto c = Capture([&] { r = AddLink(db_.c_str(), item.get()); });
  EXPECT_EQ(r, 1);
  EXPECT_EQ(c.out, "AddLink\n" + kCheckLines + kInsertLines);
  EXPECT_TRUE(c.notices.empty());
  EXPECT_EQ(item.values[0], "bob");
  EXPECT_EQ(Select(kAllColumns), Rows{item.row()});

  ItemRecord again = Item("BOB", "hf", file);
  c = Capture([&] { r = AddLink(db_.c_str(), again.get()); });
  EXPECT_EQ(r, 0);
  EXPECT_EQ(c.out, "AddLink\n" + kCheckLines);
}

TEST_F(AddingTest, AddLinkHandsAPlainDirectoryToAddDirectory) {
  const std::string dir = Path("shared");
  MakeDirectory(dir);
  // A trailing slash still names the directory, and the path is stored as passed. It also serves
  // as the hash here, so the second item is no duplicate of the first.
  for (const std::string& path : {dir, dir + "/"}) {
    ItemRecord item = Item("alice", path, path, "1");
    int r = 0;
    auto c = Capture([&] { r = AddLink(db_.c_str(), item.get()); });
    EXPECT_GT(r, 0) << path;
    EXPECT_EQ(c.out, "AddLink\nAddDirectory\n" + kCheckLines + kInsertLines) << path;
  }
  EXPECT_EQ(Select("SELECT LocalPath FROM Items ORDER BY ID"), (Rows{{dir}, {dir + "/"}}));

  // AddDirectory's own codes and notices come through.
  ItemRecord item = Item("alice", "hd", dir, "1");
  const std::string path = missing();
  int r = 0;
  auto c = Capture([&] { r = AddLink(path.c_str(), item.get()); });
  // This is AddDirectory's code for a file that cannot be opened. AddLink's own code for that,
  // expected in a later test, is -6.
  EXPECT_EQ(r, -8);
  EXPECT_EQ(c.notices.size(), 1u);
}

TEST_F(AddingTest, AddLinkRefusesWhatIsNeitherPlainDirectoryNorReadableFile) {
  const std::string readOnly = Path("readonly");
  const bool readOnlyHolds = MakeReadOnlyDirectory(readOnly);
  const std::string hidden = MakeHiddenDirectory(dir_, "hidden");
  // A path of 260 characters is refused, while the 259-character one at the end of this test is
  // accepted, so the pair fixes the limit exactly.
  const std::string longPath = FileWithPathLength(dir_, 260);
  std::vector<std::string> cases = {hidden, hidden + "/", Path("absent.txt"), longPath};
  // Wine keeps no read-only mark on a directory; the hidden one stands for
  // the other bits there.
  if (readOnlyHolds) cases.push_back(readOnly);
  for (const std::string& path : cases) {
    ItemRecord item = Item("alice", "h", path);
    int r = 0;
    auto c = Capture([&] { r = AddLink(db_.c_str(), item.get()); });
    EXPECT_EQ(r, -3) << path;
    // The transcript stops after the function's name, so the path is judged before the database is
    // touched.
    EXPECT_EQ(c.out, "AddLink\n") << "no duplicate check for " << path;
    EXPECT_TRUE(c.notices.empty());
  }
  EXPECT_EQ(Select("SELECT COUNT(*) FROM Items"), Rows{{"0"}});

  // One character shorter is an ordinary file.
  const std::string shorter = FileWithPathLength(Path("short"), 259);
  ItemRecord item = Item("alice", "h", shorter);
  EXPECT_EQ(AddLink(db_.c_str(), item.get()), 1);
}

TEST_F(AddingTest, AddLinkFailuresShowOnlyTheStatementNotice) {
  const std::string file = Path("f.bin");
  MakeFile(file);
  ItemRecord item = Item("alice", "h1", file);
  const std::string path = missing();
  int r = 0;
  auto c = Capture([&] { r = AddLink(path.c_str(), item.get()); });
  // AddLink reports the same two failures with codes of its own, -6 for the open and -7 for the
  // insert, and without the library notice that AddDirectory adds.
  EXPECT_EQ(r, -6);
  EXPECT_EQ(c.out, "AddLink\nCheckHashAndUserAlreadyExists\n" + kDbLines + kDbLines);
  EXPECT_TRUE(c.notices.empty());

  const std::string unique = uniquePaths();
  EXPECT_EQ(AddLink(unique.c_str(), item.get()), 1);
  ItemRecord samePath = Item("alice", "h2", file);
  c = Capture([&] { r = AddLink(unique.c_str(), samePath.get()); });
  EXPECT_EQ(r, -7);
  EXPECT_EQ(c.notices, std::vector<Notice>{StatementNotice("SQLITE_ERROR ", kInsertSql)});
}

TEST_F(AddingTest, ModifyLinkRewritesAllButTheThumbnail) {
  ItemRecord item = Item("alice", "h1");
  ASSERT_EQ(AddDirectory(db_.c_str(), item.get()), 1);
  ItemRecord other = Item("alice", "h2");
  ASSERT_EQ(AddDirectory(db_.c_str(), other.get()), 2);

  // Only the first 11 entries are read: the caller may pass no more.
  ItemRecord changed{{"CAROL", "2", "/new/path", "h2", "new name", "1", "nh", "lm", "cr", "7",
                      "it's new"}};
  int r = 0;
  auto c = Capture([&] {
    // The copy holds exactly eleven pointers, so a call that read a twelfth would run past the end
    // of the vector instead of finding the record's empty thumbnail strings.
    std::vector<char*> eleven(changed.get(), changed.get() + 11);
    r = ModifyLink(1, db_.c_str(), eleven.data());
  });
  EXPECT_EQ(r, 1);
  EXPECT_EQ(c.out, "ModifyLink\nSQL Statement: " + kUpdateSql + "\n" + kStmtLines + kDbLines);
  EXPECT_TRUE(c.notices.empty());
  EXPECT_EQ(changed.values[0], "carol");
  // The same owner and hash as item 2 now: uniqueness is the caller's affair.
  EXPECT_EQ(Select(std::string(kAllColumns) + " LIMIT 1"),
            (Rows{{"carol", "2", "/new/path", "h2", "new name", "1", "nh", "lm", "cr", "7",
                   "it's new", "VGh1bWI=", "5"}}));

  // An update that matches no row still succeeds, so the result is the id that was passed in and
  // does not prove that the item exists.
  c = Capture([&] { r = ModifyLink(99, db_.c_str(), changed.get()); });
  EXPECT_EQ(r, 99) << "no row is no failure";
  EXPECT_TRUE(c.notices.empty());
  EXPECT_EQ(Select("SELECT COUNT(*) FROM Items WHERE ID = 99"), Rows{{"0"}});
}

TEST_F(AddingTest, ModifyLinkFailuresShowTheirNotices) {
  ItemRecord item = Item("alice", "h1", "/a");
  const std::string path = missing();
  int r = -1;
  auto c = Capture([&] { r = ModifyLink(1, path.c_str(), item.get()); });
  EXPECT_EQ(r, 0);
  EXPECT_EQ(c.out, "ModifyLink\nSQL Statement: " + kUpdateSql + "\n" + kDbLines);
  EXPECT_EQ(c.notices, std::vector<Notice>{LibraryNotice(
                           "Could not open " + path +
                           " Last Error Was: unable to open database file")});

  const std::string unique = uniquePaths();
  ASSERT_EQ(AddDirectory(unique.c_str(), item.get()), 1);
  ItemRecord second = Item("alice", "h2", "/b");
  ASSERT_EQ(AddDirectory(unique.c_str(), second.get()), 2);
  // Item 2 is to take over the path /a, which item 1 holds. The update fails as a whole, so item 2
  // keeps /b.
  c = Capture([&] { r = ModifyLink(2, unique.c_str(), item.get()); });
  EXPECT_EQ(r, 0);
  EXPECT_EQ(c.notices, (std::vector<Notice>{
                           StatementNotice("SQLITE_ERROR ", kUpdateSql),
                           LibraryNotice("Could not modify record. SQL Was: " + kUpdateSql +
                                         " Last Error Was: UNIQUE constraint failed: "
                                         "Items.LocalPath")}));
  EXPECT_EQ(tvx_test::Select(unique, "SELECT LocalPath FROM Items WHERE ID = 2"), Rows{{"/b"}});
}

TEST_F(AddingTest, DeleteItemRemovesTheRowButNotItsLinks) {
  ItemRecord a = Item("alice", "h1");
  ItemRecord b = Item("alice", "h2");
  ASSERT_EQ(AddDirectory(db_.c_str(), a.get()), 1);
  ASSERT_EQ(AddDirectory(db_.c_str(), b.get()), 2);
  // The link refers to item 1, which is deleted next. It must remain afterwards, so clearing links
  // is a separate step for the caller.
  Exec("INSERT INTO GLICP (TUserID, FK_Group, FK_Item) VALUES ('alice', 5, 1)");
  auto c = Capture([&] { DeleteItem(1, db_.c_str()); });
  EXPECT_EQ(c.out, "DeleteItem\n" + kStmtLines + kDbLines);
  EXPECT_TRUE(c.notices.empty());
  c = Capture([&] { DeleteItem(99, db_.c_str()); });
  EXPECT_TRUE(c.notices.empty());
  EXPECT_EQ(Select("SELECT ID FROM Items"), Rows{{"2"}});
  EXPECT_EQ(Select("SELECT FK_Item FROM GLICP"), Rows{{"1"}});
}

TEST_F(AddingTest, DeleteItemFailuresShowOnlyTheStatementNotice) {
  const std::string sql = "DELETE FROM Items WHERE ID = ?1";
  const std::string noItems = bare();
  // A missing table and a file that cannot be opened look the same here: the statement is not
  // prepared in either case, and both give the SQLITE_MISUSE notice.
  const std::string paths[] = {noItems, missing()};
  for (const std::string& path : paths) {
    auto c = Capture([&] { DeleteItem(1, path.c_str()); });
    EXPECT_EQ(c.out, "DeleteItem\n" + kDbLines) << path;
    EXPECT_EQ(c.notices, std::vector<Notice>{StatementNotice("SQLITE_MISUSE ", sql)}) << path;
  }
}

// A file whose columns have no declared type compares a stored id only with
// a value of its own kind, so it shows how each export binds a record id.
TEST_F(AddingTest, RecordIdsAreBoundAsTheirStatementsCompareThem) {
  // Without a declared type SQLite converts neither side of a comparison, so the integer 7 differs
  // from the text '7'. One row has the integer id 7 and the other the text id '8', and whichever
  // of them a call finds shows how it bound the id.
  const std::string db = DatabaseFrom(
      "CREATE TABLE Items (ID, TUserID, Security, LocalPath, FileHash, DisplayName, IsDirectory,"
      " NewFileHash, LastModified, Created, FileSize, Comment, ThumbNail, ThumbNailSize);"
      "CREATE TABLE LinkSets (ID, LinkSetHash);"
      "CREATE TABLE GLICP (TUserID, FK_Contact, FK_Group, FK_Item);"
      "INSERT INTO Items (ID, TUserID, FileHash, IsDirectory) VALUES (7, 'u', 'int', '1'),"
      " ('8', 'u', 'text', '1');"
      "INSERT INTO GLICP VALUES ('u', '20', NULL, '8'), ('u', 20, NULL, 7);",
      "typeless.db");
  Buffer out;
  // Compared as decimal text.
  EXPECT_EQ(ItemFromRecordID(out.data(), 7, db.c_str(), 0), 0);
  EXPECT_EQ(out.str(), "14" HS "0" HS);
  EXPECT_EQ(WhatIsID(7, db.c_str()), -1);
  EXPECT_EQ(WhatIsID(8, db.c_str()), 1);
  const char image[] = "abc";
  // Only the call for 8 finds its row. The row with the integer 7 keeps its NULL thumbnail, while
  // the other gets YWJj, the Base64 form of abc.
  SetThumbNail(db.c_str(), 7, image, 3);
  SetThumbNail(db.c_str(), 8, image, 3);
  char owner[] = "u";
  EXPECT_EQ(ListItems(out.data(), owner, 20, 3, db.c_str(), 0), 0);
  // One row comes back: the link whose contact is the text '20' leads to item '8', while the link
  // with the integer 20 is passed over. The six characters are 14, a separator, 1, a separator and
  // the id 8.
  EXPECT_EQ(out.str().substr(0, 6), "14" HS "1" HS "8");
  // Compared as integers.
  ItemRecord item = Item("u", "changed");
  // The result is 8 although no row matched, so it is the select below that shows the text row
  // unchanged.
  EXPECT_EQ(ModifyLink(8, db.c_str(), item.get()), 8);
  EXPECT_EQ(ModifyLink(7, db.c_str(), item.get()), 7);
  EXPECT_EQ(tvx_test::Select(db, "SELECT ID, FileHash, ThumbNail FROM Items ORDER BY FileHash"),
            (Rows{{"7", "changed", "<NULL>"}, {"8", "text", "YWJj"}}));
  // The integer 8 does not equal the text '8', so this call removes nothing, while the next one
  // removes row 7.
  DeleteItem(8, db.c_str());
  DeleteItem(7, db.c_str());
  EXPECT_EQ(tvx_test::Select(db, "SELECT ID FROM Items"), Rows{{"8"}});
}

}  // namespace
}  // namespace tvx_test
