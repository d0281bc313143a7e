// A user's named groups, through the exported functions.
#include <string>
#include <vector>

#include "support/store_test.h"
#include "tolvexstore.h"

namespace tvx_test {
namespace {

// These texts are compared in full with the SQL quoted in the notices, so they must match the
// library's statements character for character.
const std::string kInsertGroup = "INSERT INTO Groups (TUserID, GroupName) VALUES (?1, ?2)";
const std::string kRenameGroup = "UPDATE Groups SET GroupName = ?1 WHERE GroupID = ?2";

class GroupsTest : public StoreTest {
 protected:
  // The directory does not exist, so opening fails. A missing file in an existing directory would
  // simply be created.
  std::string missing() { return Path("missing/x.db"); }
  // The strings are taken by value because AddGroup lowercases the owner in place: it needs
  // writable memory, and the caller's string stays as it was. An empty db stands for the fixture's
  // own database.
  int Add(std::string owner, std::string name, const std::string& db = "") {
    char* group[] = {owner.data(), name.data()};
    return AddGroup((db.empty() ? db_ : db).c_str(), group);
  }
};

TEST_F(GroupsTest, AddGroupStoresTheOwnerLowercased) {
  std::string owner = "Alice_01", name = "Family";
  // The array order is fixed: owner first, then group name. Only the owner is rewritten.
  char* group[] = {owner.data(), name.data()};
  int r = 0;
  auto c = Capture([&] { r = AddGroup(db_.c_str(), group); });
  EXPECT_EQ(r, 1);
  EXPECT_EQ(owner, "alice_01");
  EXPECT_EQ(name, "Family");
  EXPECT_EQ(c.out, "AddGroup\n" + kStmtLines + kDbLines);
  EXPECT_TRUE(c.notices.empty());
  EXPECT_EQ(Add("BOB", "Work"), 2);
  EXPECT_EQ(Select("SELECT GroupID, TUserID, GroupName FROM Groups ORDER BY GroupID"),
            (Rows{{"1", "alice_01", "Family"}, {"2", "bob", "Work"}}));
}

// Three failures are told apart by their notices, while the return value is 0 for each: the open
// fails, the insert breaks a constraint, or the insert cannot be prepared.
TEST_F(GroupsTest, AddGroupNotices) {
  int r = -1;
  auto c = Capture([&] { r = Add("a", "g", missing()); });
  EXPECT_EQ(r, 0);
  EXPECT_EQ(c.out, "AddGroup\n" + kDbLines);
  EXPECT_EQ(c.notices,
            std::vector<Notice>{LibraryNotice("Could not open " + missing() +
                                              " Last Error Was: unable to open database file")});

  // The UNIQUE name lets the first insert succeed and makes the identical second one fail while it
  // runs.
  const std::string unique = DatabaseFrom(
      "CREATE TABLE Groups (GroupID INTEGER PRIMARY KEY, TUserID, GroupName UNIQUE)", "unique.db");
  EXPECT_EQ(Add("a", "g", unique), 1);
  c = Capture([&] { r = Add("a", "g", unique); });
  EXPECT_EQ(r, 0);
  // Two notices are expected in this order: the statement reports its own failure first, then the
  // export adds its message with the engine's error text.
  EXPECT_EQ(c.notices,
            (std::vector<Notice>{StatementNotice("SQLITE_ERROR ", kInsertGroup),
                                 LibraryNotice("Could not add record. SQL Was: " + kInsertGroup +
                                               " Last Error Was: UNIQUE constraint failed: "
                                               "Groups.GroupName")}));

  // Without a Groups table the insert cannot be prepared, so the first notice changes to
  // SQLITE_MISUSE. The real cause appears only in the second one.
  const std::string bare = DatabaseFrom("CREATE TABLE Other (X)", "bare.db");
  c = Capture([&] { r = Add("a", "g", bare); });
  EXPECT_EQ(r, 0);
  EXPECT_EQ(c.notices,
            (std::vector<Notice>{StatementNotice("SQLITE_MISUSE ", kInsertGroup),
                                 LibraryNotice("Could not add record. SQL Was: " + kInsertGroup +
                                               " Last Error Was: no such table: Groups")}));
}

TEST_F(GroupsTest, RenameGroupAnswersTheIdItWasGiven) {
  Add("a", "old");
  Add("a", "other");
  int r = 0;
  // The quotes in the name arrive unchanged, as the name is bound to ?1 and not pasted into the
  // SQL.
  auto c = Capture([&] { r = RenameGroup(1, "new 'name'", db_.c_str()); });
  EXPECT_EQ(r, 1);
  EXPECT_EQ(c.out, "RenameGroup\n" + kStmtLines + kDbLines);
  EXPECT_TRUE(c.notices.empty());
  // No group 42 exists and the update changes no row, yet 42 comes back. The result says that the
  // statement ran, not that a group was renamed.
  EXPECT_EQ(RenameGroup(42, "nobody", db_.c_str()), 42);
  EXPECT_EQ(Select("SELECT GroupID, GroupName FROM Groups ORDER BY GroupID"),
            (Rows{{"1", "new 'name'"}, {"2", "other"}}));
}

TEST_F(GroupsTest, RenameGroupNotices) {
  int r = -1;
  auto c = Capture([&] { r = RenameGroup(1, "x", missing().c_str()); });
  EXPECT_EQ(r, 0);
  EXPECT_EQ(c.notices,
            std::vector<Notice>{LibraryNotice("Could not open " + missing() +
                                              " Last Error Was: unable to open database file")});

  const std::string unique = DatabaseFrom(
      "CREATE TABLE Groups (GroupID INTEGER PRIMARY KEY, TUserID, GroupName UNIQUE);"
      "INSERT INTO Groups VALUES (1, 'a', 'one'), (2, 'a', 'two');",
      "unique.db");
  // Group 1 is already called "one", so renaming group 2 to it breaks the constraint. The result
  // is then 0 in place of the id.
  c = Capture([&] { r = RenameGroup(2, "one", unique.c_str()); });
  EXPECT_EQ(r, 0);
  EXPECT_EQ(c.notices,
            (std::vector<Notice>{StatementNotice("SQLITE_ERROR ", kRenameGroup),
                                 LibraryNotice("Could not modify record. SQL Was: " + kRenameGroup +
                                               " Last Error Was: UNIQUE constraint failed: "
                                               "Groups.GroupName")}));
}

TEST_F(GroupsTest, DeleteGroupTakesTheOwnersLinksWithIt) {
  Add("a", "g1");
  Add("a", "g2");
  // Of the four links, the first two belong to owner a and group 1, one through a contact and one
  // through an item, and both must go. The third names another group and the fourth another owner,
  // so they stay.
  Exec(
      "INSERT INTO GLICP (TUserID, FK_Contact, FK_Group, FK_Item) VALUES"
      " ('a', 5, 1, NULL), ('a', NULL, 1, 9), ('a', 5, 2, NULL), ('b', 5, 1, NULL)");
  std::string owner = "A";
  int r = -1;
  auto c = Capture([&] { r = DeleteGroup(owner.data(), 1, db_.c_str()); });
  // Zero means success here, whereas AddGroup and RenameGroup return 0 on failure.
  EXPECT_EQ(r, 0);
  EXPECT_EQ(owner, "a");
  // The statement lines appear twice because the group and its links are deleted by two separate
  // statements.
  EXPECT_EQ(c.out, "DeleteGroup\n" + kStmtLines + kStmtLines + kDbLines);
  EXPECT_EQ(Select("SELECT GroupID FROM Groups"), Rows{{"2"}});
  EXPECT_EQ(Select("SELECT TUserID, FK_Group FROM GLICP ORDER BY LinkID"),
            (Rows{{"a", "2"}, {"b", "1"}}));

  // Another owner's group, and a group that does not exist: nothing to do.
  std::string other = "b";
  // Group 2 belongs to owner a, so the owner must match as well as the id. Finding nothing to
  // delete still counts as success.
  EXPECT_EQ(DeleteGroup(other.data(), 2, db_.c_str()), 0);
  EXPECT_EQ(DeleteGroup(owner.data(), 77, db_.c_str()), 0);
  EXPECT_EQ(Select("SELECT GroupID FROM Groups"), Rows{{"2"}});
}

TEST_F(GroupsTest, DeleteGroupStopsAtTheFirstFailure) {
  std::string owner = "a";
  int r = 0;
  auto c = Capture([&] { r = DeleteGroup(owner.data(), 1, missing().c_str()); });
  EXPECT_EQ(r, -1);
  EXPECT_EQ(c.out, "DeleteGroup\n" + kDbLines);
  // Unlike AddGroup and RenameGroup, a failed open shows no notice here; the caller learns of it
  // only from the -1.
  EXPECT_TRUE(c.notices.empty());

  // Without Groups the links are left alone.
  const std::string noGroups = DatabaseFrom(
      "CREATE TABLE GLICP (TUserID, FK_Contact, FK_Group, FK_Item);"
      "INSERT INTO GLICP VALUES ('a', 5, 1, NULL);",
      "nogroups.db");
  // The group is deleted before its links. When that first step fails the second is not tried, so
  // there is one notice and the link survives.
  c = Capture([&] { r = DeleteGroup(owner.data(), 1, noGroups.c_str()); });
  EXPECT_EQ(r, -1);
  EXPECT_EQ(c.notices,
            std::vector<Notice>{StatementNotice(
                "SQLITE_MISUSE ", "DELETE FROM Groups WHERE TUserID = ?1 AND GroupID = ?2")});
  EXPECT_EQ(tvx_test::Select(noGroups, "SELECT count(*) FROM GLICP"), Rows{{"1"}});

  // Without GLICP the group is gone all the same.
  const std::string noLinks = DatabaseFrom(
      "CREATE TABLE Groups (GroupID INTEGER PRIMARY KEY, TUserID, GroupName);"
      "INSERT INTO Groups VALUES (1, 'a', 'g');",
      "nolinks.db");
  // The second step fails here, after the first has taken effect. The group delete is not rolled
  // back, so -1 does not mean that nothing changed.
  c = Capture([&] { r = DeleteGroup(owner.data(), 1, noLinks.c_str()); });
  EXPECT_EQ(r, -1);
  EXPECT_EQ(c.notices.size(), 1u);
  EXPECT_EQ(tvx_test::Select(noLinks, "SELECT count(*) FROM Groups"), Rows{{"0"}});
}

// Untyped columns keep what was stored, so an integer id and its decimal
// text no longer compare equal: this shows how each export binds its id.
TEST_F(GroupsTest, RenameBindsTheIdAsIntegerDeleteAsText) {
  // Each table holds the id 7 once as an integer and once as text, so the row that is hit reveals
  // the type of the bound value.
  const std::string db = DatabaseFrom(
      "CREATE TABLE Groups (GroupID, TUserID, GroupName);"
      "CREATE TABLE GLICP (TUserID, FK_Contact, FK_Group, FK_Item);"
      "INSERT INTO Groups VALUES (7, 'a', 'number'), ('7', 'a', 'text');"
      "INSERT INTO GLICP VALUES ('a', 1, 7, NULL), ('a', 1, '7', NULL);",
      "untyped.db");
  // Only the integer row gets the new name, so RenameGroup binds a number.
  EXPECT_EQ(RenameGroup(7, "renamed", db.c_str()), 7);
  EXPECT_EQ(tvx_test::Select(db, "SELECT typeof(GroupID), GroupName FROM Groups"),
            (Rows{{"integer", "renamed"}, {"text", "text"}}));
  std::string owner = "a";
  // The text rows disappear from both tables and the integer rows remain, so both delete
  // statements bind the id as text.
  EXPECT_EQ(DeleteGroup(owner.data(), 7, db.c_str()), 0);
  EXPECT_EQ(tvx_test::Select(db, "SELECT typeof(GroupID) FROM Groups"), Rows{{"integer"}});
  EXPECT_EQ(tvx_test::Select(db, "SELECT typeof(FK_Group) FROM GLICP"), Rows{{"integer"}});
}

TEST_F(GroupsTest, IsGroupNameAvailableMatchesWithLike) {
  Add("alice", "Family");
  Add("bob", "Work");
  struct Case {
    const char* owner;
    const char* name;
    int expected;
  } cases[] = {
      {"alice", "Family", 0}, {"alice", "FAMILY", 0}, {"ALICE", "family", 0}, {"alice", "Work", 1},
      {"alice", "Fam", 1},    {"alice", "%", 0},      {"al%", "F_mily", 0},   {"carol", "%", 1},
  };
  // The result is 1 for a free name and 0 for a taken one. LIKE ignores ASCII case and must match
  // the whole text, so "Fam" does not match "Family". Wildcards work in both arguments: owner
  // "al%" with name "F_mily" finds alice's Family. "%" is free for carol because she owns no
  // groups.
  for (const Case& t : cases) {
    int r = -1;
    auto c = Capture([&] { r = IsGroupNameAvailable(t.owner, t.name, db_.c_str()); });
    EXPECT_EQ(r, t.expected) << t.owner << " " << t.name;
    EXPECT_EQ(c.out, kStmtLines + kDbLines) << "no trace line of its own";
  }
}

TEST_F(GroupsTest, IsGroupNameAvailableCannotTellFailureFromAbsence) {
  const std::string bare = DatabaseFrom("CREATE TABLE Other (X)", "bare.db");
  // The pattern "%" would match any stored name, so the 1 comes from the failed query alone.
  // Callers cannot take 1 as proof that the name was looked up.
  EXPECT_EQ(IsGroupNameAvailable("a", "%", bare.c_str()), 1);
  int r = -1;
  auto c = Capture([&] { r = IsGroupNameAvailable("a", "%", missing().c_str()); });
  EXPECT_EQ(r, 1);
  EXPECT_EQ(c.out, kDbLines);
  EXPECT_TRUE(c.notices.empty());
}

TEST_F(GroupsTest, GetGroupsByOwnerTracesAfterTheQuery) {
  Add("alice", "Family");
  Add("bob", "Work");
  Add("alice", "Friends");
  std::string owner = "ALICE";
  Buffer out;
  int r = -1;
  auto c = Capture([&] { r = GetGroupsByOwner(out.data(), owner.data(), db_.c_str(), 0); });
  EXPECT_EQ(r, 0);
  EXPECT_EQ(owner, "alice");
  // The reply is the column count, the row count, then the rows: 3 columns and 2 rows here. FS
  // parts the fields of a row and RS parts the rows. Bob's group 2 is left out, so the ids run 1,
  // 3.
  EXPECT_EQ(out.str(), "3" HS "2" HS "1" FS "alice" FS "Family" RS "3" FS "alice" FS "Friends");
  // The trace line comes last, after the statement and connection have been destroyed; AddGroup,
  // RenameGroup and DeleteGroup write theirs first.
  EXPECT_EQ(c.out, kStmtLines + kDbLines + "GetGroupsByOwner\n");

  std::string nobody = "carol";
  EXPECT_EQ(GetGroupsByOwner(out.data(), nobody.data(), db_.c_str(), 0), 0);
  // With no rows, both counts and the separator after each are still written.
  EXPECT_EQ(out.str(), "3" HS "0" HS);
  EXPECT_EQ(GetGroupsByOwner(out.data(), nobody.data(), missing().c_str(), 0), 0);
  // A failed open also returns 0. It can be recognised only in the buffer, where the error text
  // stands directly before the first count.
  EXPECT_EQ(out.str(), "unable to open database file0" HS "0");
}

TEST_F(GroupsTest, GetGroupsByOwnerSizeQuery) {
  // "3" HS "1" HS "1" FS "a" FS + name: exactly 10000 bytes.
  const std::string name(10000 - 8, 'n');
  Add("a", name);
  std::string owner = "a";
  Buffer out;
  // With 0 as the last argument, a reply this long is not written. The call returns the size
  // needed and leaves the buffer an empty string.
  EXPECT_EQ(GetGroupsByOwner(out.data(), owner.data(), db_.c_str(), 0), 10000);
  EXPECT_EQ(out.str(), "");
  // One byte more than the reported size leaves room for the terminating zero.
  Buffer big(10001);
  // With 1 as the last argument the whole reply is written whatever its length, so the buffer must
  // already be big enough.
  EXPECT_EQ(GetGroupsByOwner(big.data(), owner.data(), db_.c_str(), 1), 0);
  EXPECT_EQ(big.str(), "3" HS "1" HS "1" FS "a" FS + name);
}

}  // namespace
}  // namespace tvx_test
