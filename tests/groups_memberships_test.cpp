// The six membership exports: links among groups, contacts and items.
#include <string>
#include <vector>

#include "support/store_test.h"
#include "tolvexstore.h"

namespace tvx_test {
namespace {

using LinkFn = int (*)(char*, int, int, const char*);

// One row describes an add and remove pair, so the same test bodies can run over the three kinds
// of link. All three share the table GLICP and differ in which two of its id columns they fill.
struct Kind {
  const char* name;
  LinkFn add;
  LinkFn remove;
  const char* firstColumn;   // where the first id goes
  const char* secondColumn;  // and the second
  const char* unsetColumn;   // left NULL
  // Returned by both add and remove when the statement itself fails. A failed open gives -1 for
  // all kinds, so for "contact in group" the two failures look alike.
  int statementFailure;
  const char* insertSql;
};

const Kind kKinds[] = {
    {"contact in group", AddContactToGroup, RemoveContactFromGroup, "FK_Contact", "FK_Group",
     "FK_Item", -1, "INSERT INTO GLICP (TUserID, FK_Contact, FK_Group) VALUES (?1, ?2, ?3)"},
    {"item in group", AddItemToGroup, RemoveItemFromGroup, "FK_Item", "FK_Group", "FK_Contact", -2,
     "INSERT INTO GLICP (TUserID, FK_Item, FK_Group) VALUES (?1, ?2, ?3)"},
    {"item with contact", AddItemToContact, RemoveItemFromContact, "FK_Item", "FK_Contact",
     "FK_Group", -2, "INSERT INTO GLICP (TUserID, FK_Item, FK_Contact) VALUES (?1, ?2, ?3)"},
};

class MembershipsTest : public StoreTest {
 protected:
  // The columns come back in the order of the function's arguments, followed by "1" if the third
  // reference is NULL. Sorting by LinkID makes the order of rows predictable.
  Rows Links(const Kind& k) {
    return Select(std::string("SELECT TUserID, ") + k.firstColumn + ", " + k.secondColumn + ", " +
                  k.unsetColumn + " IS NULL FROM GLICP ORDER BY LinkID");
  }
};

TEST_F(MembershipsTest, AddStoresTwoReferencesAndTheLowercasedOwner) {
  for (const Kind& k : kKinds) {
    SCOPED_TRACE(k.name);
    // The kinds write to the same table, so it is emptied first; otherwise links of the previous
    // kind would appear in the result.
    Exec("DELETE FROM GLICP");
    std::string owner = "Alice_01";
    int r = 0;
    auto c = Capture([&] { r = k.add(owner.data(), 5, 9, db_.c_str()); });
    EXPECT_GT(r, 0);
    EXPECT_EQ(owner, "alice_01");
    // The returned value is checked against the stored LinkID, which shows that it is the new
    // link's id and not just a success flag.
    EXPECT_EQ(Select("SELECT max(LinkID) FROM GLICP"), Rows{{std::to_string(r)}});
    EXPECT_EQ(Links(k), (Rows{{"alice_01", "5", "9", "1"}}));
    EXPECT_TRUE(c.notices.empty());
    // An identical link is not looked for.
    EXPECT_EQ(k.add(owner.data(), 5, 9, db_.c_str()), r + 1);
  }
}

TEST_F(MembershipsTest, RemoveDeletesEveryMatchingLinkOfTheOwnerOnly) {
  for (const Kind& k : kKinds) {
    SCOPED_TRACE(k.name);
    Exec("DELETE FROM GLICP");
    std::string alice = "alice", bob = "bob";
    // Alice gets the link 5-9 twice, and one remove call must take both. Her link 5-8 and Bob's
    // 5-9 each differ in one part of the key and must stay.
    k.add(alice.data(), 5, 9, db_.c_str());
    k.add(alice.data(), 5, 9, db_.c_str());
    k.add(alice.data(), 5, 8, db_.c_str());
    k.add(bob.data(), 5, 9, db_.c_str());

    std::string upper = "ALICE";
    int r = -1;
    auto c = Capture([&] { r = k.remove(upper.data(), 5, 9, db_.c_str()); });
    EXPECT_EQ(r, 0);
    EXPECT_EQ(upper, "alice");
    EXPECT_EQ(Links(k), (Rows{{"alice", "5", "8", "1"}, {"bob", "5", "9", "1"}}));
    // The ids are not swapped: the first id names the first column only.
    EXPECT_EQ(k.remove(alice.data(), 8, 5, db_.c_str()), 0);
    // Removing a link that does not exist returns 0, the same as a real removal.
    EXPECT_EQ(k.remove(alice.data(), 1, 1, db_.c_str()), 0);
    EXPECT_EQ(Links(k).size(), 2u);
  }
}

TEST_F(MembershipsTest, TraceLines) {
  struct Case {
    const char* trace;
    LinkFn fn;
  } cases[] = {{"AddContactToGroup\n", AddContactToGroup},
               {"RemoveContactFromGroup\n", RemoveContactFromGroup},
               {"AddItemToGroup\n", AddItemToGroup},
               {"RemoveItemFromGroup\n", RemoveItemFromGroup},
               {"AddItemToContact\n", AddItemToContact},
               {"RemoveItemFromContact\n", RemoveItemFromContact}};
  // The order of the lines shows the flow: the name is traced first, then the statement and the
  // connection are destroyed. When the open fails the statement lines are absent.
  for (const Case& t : cases) {
    std::string owner = "a";
    auto c = Capture([&] { t.fn(owner.data(), 1, 2, db_.c_str()); });
    EXPECT_EQ(c.out, t.trace + kStmtLines + kDbLines);
    c = Capture([&] { t.fn(owner.data(), 1, 2, Path("missing/x.db").c_str()); });
    EXPECT_EQ(c.out, t.trace + kDbLines) << "traced before the open";
  }
}

TEST_F(MembershipsTest, FailureValues) {
  const std::string bare = DatabaseFrom("CREATE TABLE Other (X)", "bare.db");
  for (const Kind& k : kKinds) {
    SCOPED_TRACE(k.name);
    // Add and remove share one signature and the same failure values, so one loop body covers
    // both.
    for (LinkFn fn : {k.add, k.remove}) {
      std::string owner = "A";
      int r = 0;
      auto c = Capture([&] { r = fn(owner.data(), 1, 2, Path("missing/x.db").c_str()); });
      EXPECT_EQ(r, -1);
      EXPECT_TRUE(c.notices.empty());
      // The owner is lowercased even though the open failed, so the caller's buffer changes on
      // failure too.
      EXPECT_EQ(owner, "a");
      c = Capture([&] { r = fn(owner.data(), 1, 2, bare.c_str()); });
      EXPECT_EQ(r, k.statementFailure);
      ASSERT_EQ(c.notices.size(), 1u);
      // rfind with position 0 tests only the start of the text. The rest is the SQL, which differs
      // between add and remove.
      EXPECT_EQ(c.notices[0].text.rfind("SQLITE_MISUSE ", 0), 0u);
    }
    std::string owner = "a";
    // Kind holds only the insert text, so the full notice is compared for add alone.
    auto c = Capture([&] { k.add(owner.data(), 1, 2, bare.c_str()); });
    EXPECT_EQ(c.notices, std::vector<Notice>{StatementNotice("SQLITE_MISUSE ", k.insertSql)});
  }
}

// In untyped columns an id stored as text differs from the integer: the
// links are written and compared as decimal text.
TEST_F(MembershipsTest, IdsTravelAsDecimalText) {
  // The seeded row holds 5 and 9 as integers and fills row id 1.
  const std::string db = DatabaseFrom(
      "CREATE TABLE GLICP (TUserID, FK_Contact, FK_Group, FK_Item);"
      "INSERT INTO GLICP VALUES ('a', 5, 9, NULL);",
      "untyped.db");
  std::string owner = "a";
  // This table has no LinkID, so the 2 is SQLite's own row id for the second row.
  EXPECT_EQ(AddContactToGroup(owner.data(), 5, 9, db.c_str()), 2);
  // The text ids match only the row just added. The seeded integer row is left, which the typeof
  // query confirms.
  EXPECT_EQ(RemoveContactFromGroup(owner.data(), 5, 9, db.c_str()), 0);
  EXPECT_EQ(tvx_test::Select(db, "SELECT typeof(FK_Contact), typeof(FK_Group) FROM GLICP"),
            (Rows{{"integer", "integer"}}));
}

}  // namespace
}  // namespace tvx_test
