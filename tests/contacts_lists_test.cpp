// Contact lists, record ids and status reads.
#include <string>
#include <vector>

#include "contacts_record.h"
#include "tolvexstore.h"

namespace tvx_test {
namespace {

// A Contacts row as result text: the columns not set read "(null)".
std::string Row(int id, const std::string& owner, const std::string& user) {
  // Twelve columns with FS between them, matching the 12 that opens the lists below.
  return std::to_string(id) + FS + owner + FS "(null)" FS + user + FS "(null)" FS + user +
         "@Example.org" FS "(null)" FS "status of " + user +
         FS "(null)" FS "(null)" FS "(null)" FS "(null)";
}

class ListsTest : public ContactsTest {
 protected:
  void SetUp() override {
    ContactsTest::SetUp();
    // Two contacts belong to alice and one to zoe, so a list that ignores the owner shows a third
    // row. The capital in Example lets the e-mail lookups show that case does not count.
    Exec(
        "INSERT INTO Contacts (ContactID, TolvexUserID, TolvexContactUserID, EmailAddress,"
        " ContactStatus) VALUES"
        " (1, 'alice', 'bob', 'bob@Example.org', 'status of bob'),"
        " (2, 'alice', 'carol', 'carol@Example.org', 'status of carol'),"
        " (3, 'zoe', 'dan', 'dan@Example.org', 'status of dan')");
  }
};

TEST_F(ListsTest, ListContactsPutsTheRowSeparatorBeforeEachRow) {
  // A std::string rather than a literal, because the export lowercases the owner in place.
  std::string owner = "ALICE";
  Buffer out;
  int r = -1;
  auto c = Capture([&] { r = ListContacts(out.data(), owner.data(), db_.c_str(), 0); });
  EXPECT_EQ(r, 0);
  EXPECT_EQ(owner, "alice");
  // Column count, row count, then RS ahead of each row, the first included. The group lists
  // further down instead put HS after the count and RS only between rows.
  EXPECT_EQ(out.str(), "12" HS "2" RS + Row(1, "alice", "bob") + RS + Row(2, "alice", "carol"));
  EXPECT_EQ(c.out, "ListContacts\n" + kStmtLines + kDbLines);

  struct Case {
    std::string owner;
    std::string expected;
  } cases[] = {
      {"", "12" HS "3" RS + Row(1, "alice", "bob") + RS + Row(2, "alice", "carol") + RS +
               Row(3, "zoe", "dan")},
      {"nobody", "12" HS "0"},
      {"ali%", "12" HS "0"},  // compared exactly
  };
  // Not const: the export writes into the owner.
  for (Case& t : cases) {
    EXPECT_EQ(ListContacts(out.data(), t.owner.data(), db_.c_str(), 0), 0);
    EXPECT_EQ(out.str(), t.expected) << t.owner;
  }
}

TEST_F(ListsTest, ListContactsFailuresAndSizeQuery) {
  std::string owner = "alice";
  Buffer out;
  const std::string bare = DatabaseFrom("CREATE TABLE Other (X)", "bare.db");
  // A missing table still returns 0 and gives a well-formed answer with no columns and no rows.
  EXPECT_EQ(ListContacts(out.data(), owner.data(), bare.c_str(), 0), 0);
  EXPECT_EQ(out.str(), "0" HS "0");
  int r = -1;
  auto c = Capture([&] { r = ListContacts(out.data(), owner.data(), missing().c_str(), 0); });
  EXPECT_EQ(r, 0);
  // When the database cannot be opened, the engine's message stands where the list would, and the
  // return value is still 0. Callers have to look at the text.
  EXPECT_EQ(out.str(), "unable to open database file");
  EXPECT_EQ(c.out, "ListContacts\n" + kDbLines);

  Exec("UPDATE Contacts SET DisplayName = '" + std::string(10000, 'd') + "' WHERE ContactID = 2");
  // The long name takes the place of the six characters of "(null)" in row 2, hence plus 10000 and
  // minus 6.
  const int length = static_cast<int>(
      ("12" HS "2" RS + Row(1, "alice", "bob") + RS + Row(2, "alice", "carol")).size() + 10000 - 6);
  // A list too long for the buffer is not cut short: the call returns the length needed and leaves
  // the text empty.
  EXPECT_EQ(ListContacts(out.data(), owner.data(), db_.c_str(), 0), length);
  EXPECT_EQ(out.str(), "");
  // One byte more than the length, for the terminator. With 1 as the last argument the text is
  // delivered at full length and the call returns 0.
  Buffer big(length + 1);
  EXPECT_EQ(ListContacts(big.data(), owner.data(), db_.c_str(), 1), 0);
  EXPECT_EQ(big.str().size(), static_cast<size_t>(length));
}

TEST_F(ListsTest, ListContactsInGroupFollowsTheMemberships) {
  std::string owner = "Alice";
  Buffer out;
  // Added twice on purpose: the list below still shows contact 2 once.
  EXPECT_GT(AddContactToGroup(owner.data(), 2, 7, db_.c_str()), 0);
  EXPECT_GT(AddContactToGroup(owner.data(), 2, 7, db_.c_str()), 0);
  // Another owner's contact listed by alice, and links that do not count.
  EXPECT_GT(AddContactToGroup(owner.data(), 3, 7, db_.c_str()), 0);
  std::string zoe = "zoe";
  // This membership is zoe's, so contact 1 stays out of alice's list. What counts is who owns the
  // membership, not who owns the contact: contact 3 is zoe's and is listed.
  EXPECT_GT(AddContactToGroup(zoe.data(), 1, 7, db_.c_str()), 0);
  EXPECT_GT(AddItemToGroup(owner.data(), 1, 7, db_.c_str()), 0);

  owner = "ALICE";
  int r = -1;
  auto c = Capture([&] { r = ListContactsInGroup(out.data(), owner.data(), 7, db_.c_str(), 0); });
  EXPECT_EQ(r, 0);
  EXPECT_EQ(owner, "alice");
  EXPECT_EQ(out.str(), "12" HS "2" HS + Row(2, "alice", "carol") + RS + Row(3, "zoe", "dan"));
  EXPECT_EQ(c.out, "ListContactsInGroup\n" + kStmtLines + kDbLines);

  // One removal undoes the doubled add.
  EXPECT_EQ(RemoveContactFromGroup(owner.data(), 2, 7, db_.c_str()), 0);
  EXPECT_EQ(ListContactsInGroup(out.data(), owner.data(), 7, db_.c_str(), 0), 0);
  EXPECT_EQ(out.str(), "12" HS "1" HS + Row(3, "zoe", "dan"));
  // A group without members keeps the HS after its count.
  EXPECT_EQ(ListContactsInGroup(out.data(), owner.data(), 8, db_.c_str(), 0), 0);
  EXPECT_EQ(out.str(), "12" HS "0" HS);
}

TEST_F(ListsTest, ListContactsInNoGroup) {
  std::string owner = "alice", zoe = "zoe";
  Buffer out;
  // Items in groups leave FK_Contact NULL, which must not empty the list.
  AddItemToGroup(owner.data(), 5, 7, db_.c_str());
  AddItemToContact(owner.data(), 5, 1, db_.c_str());
  // Contact 1 is now in a group of zoe's, which does not count for alice: it is still listed as
  // being in no group.
  AddContactToGroup(zoe.data(), 1, 8, db_.c_str());
  std::string upper = "ALICE";
  int r = -1;
  auto c = Capture([&] { r = ListContactsInNoGroup(out.data(), upper.data(), db_.c_str(), 0); });
  EXPECT_EQ(r, 0);
  EXPECT_EQ(upper, "alice");
  EXPECT_EQ(out.str(), "12" HS "2" HS + Row(1, "alice", "bob") + RS + Row(2, "alice", "carol"));
  EXPECT_EQ(c.out, "ListContactsInNoGroup\n" + kStmtLines + kDbLines);

  // Once alice groups the contact herself, it leaves the list.
  AddContactToGroup(owner.data(), 1, 7, db_.c_str());
  EXPECT_EQ(ListContactsInNoGroup(out.data(), owner.data(), db_.c_str(), 0), 0);
  EXPECT_EQ(out.str(), "12" HS "1" HS + Row(2, "alice", "carol"));
}

TEST_F(ListsTest, GetRecsUserComparesTheIdAsPassed) {
  Buffer out(TVX_SHORT_OUTPUT_LIMIT);
  int r = -1;
  auto c = Capture([&] { r = GetRecsUser(out.data(), "alice", db_.c_str(), 0); });
  EXPECT_EQ(r, 0);
  // One column, two rows, then the ids with RS between them.
  EXPECT_EQ(out.str(), "1" HS "2" HS "1" RS "2");
  EXPECT_EQ(c.out, "GetRecsUser\n" + kStmtLines + kDbLines);
  std::string upper = "ALICE";
  // The id is neither lowercased nor matched without regard to case, so ALICE finds nothing and
  // the string is unchanged.
  EXPECT_EQ(GetRecsUser(out.data(), upper.data(), db_.c_str(), 0), 0);
  EXPECT_EQ(out.str(), "1" HS "0" HS);
  EXPECT_EQ(upper, "ALICE");
}

TEST_F(ListsTest, GetRecsUserSizeQuery) {
  // 100 ids of four digits: 1, 28, 100, 28, then 100 * 4 + 99 bytes.
  std::string expected = "1" HS "100" HS;
  for (int id = 1000; id < 1100; ++id) {
    Exec("INSERT INTO Contacts (ContactID, TolvexUserID) VALUES (" + std::to_string(id) +
         ", 'many')");
    // A separator goes before each id but the first.
    expected += (id > 1000 ? RS : "") + std::to_string(id);
  }
  // The header takes 6 bytes and the ids 499, 505 in all, so the answer is too long for the short
  // buffer.
  ASSERT_GE(expected.size(), 500u);
  Buffer out(TVX_SHORT_OUTPUT_LIMIT);
  EXPECT_EQ(GetRecsUser(out.data(), "many", db_.c_str(), 0), static_cast<int>(expected.size()));
  EXPECT_EQ(out.str(), "");
  Buffer big(expected.size() + 1);
  EXPECT_EQ(GetRecsUser(big.data(), "many", db_.c_str(), 1), 0);
  EXPECT_EQ(big.str(), expected);
}

// Owner and user both act as patterns: % matches any owner and c_rol matches carol. The last case
// finds no row, as dan is zoe's contact, and gives an empty text rather than an error.
TEST_F(ListsTest, GetContactStatusMatchesWithLike) {
  struct Case {
    std::string owner, user;
    const char* expected;
  } cases[] = {{"ALICE", "Carol", "status of carol"},
               {"%", "dan", "status of dan"},
               {"alice", "c_rol", "status of carol"},
               {"alice", "dan", ""}};
  for (Case& t : cases) {
    Buffer out(TVX_SHORT_OUTPUT_LIMIT);
    int r = -1;
    auto c = Capture(
        [&] { r = GetContactStatus(out.data(), t.owner.data(), t.user.data(), db_.c_str(), 0); });
    EXPECT_EQ(r, 0);
    EXPECT_EQ(out.str(), t.expected) << t.owner << " " << t.user;
    EXPECT_EQ(c.out, "GetContactStatus\n" + kStmtLines + kDbLines);
  }
  std::string owner = "ALICE", user = "BOB";
  Buffer out(TVX_SHORT_OUTPUT_LIMIT);
  GetContactStatus(out.data(), owner.data(), user.data(), db_.c_str(), 0);
  // Both arguments are lowercased in the caller's strings.
  EXPECT_EQ(owner + user, "alicebob");
}

TEST_F(ListsTest, GetContactStatusFailuresAndLongValues) {
  std::string owner = "alice", user = "carol";
  Buffer out(TVX_SHORT_OUTPUT_LIMIT);
  const std::string bare = DatabaseFrom("CREATE TABLE Other (X)", "bare.db");
  EXPECT_EQ(GetContactStatus(out.data(), owner.data(), user.data(), bare.c_str(), 0), 0);
  // A query that cannot run gives this marker, which sets it apart from a contact that is not
  // found. After a failed open the engine's message comes before it.
  EXPECT_EQ(out.str(), "!NO VALUE!");
  EXPECT_EQ(GetContactStatus(out.data(), owner.data(), user.data(), missing().c_str(), 0), 0);
  EXPECT_EQ(out.str(), "DB Error: unable to open database file!NO VALUE!");

  // One value on each side of the limit: 499 characters and a terminator fill the 500 bytes, while
  // 500 characters do not fit and make the call return the length needed.
  Exec("UPDATE Contacts SET ContactStatus = '" + std::string(499, 's') +
       "' WHERE ContactID = 1;"
       "UPDATE Contacts SET ContactStatus = '" +
       std::string(500, 's') + "' WHERE ContactID = 2;");
  std::string bob = "bob";
  EXPECT_EQ(GetContactStatus(out.data(), owner.data(), bob.data(), db_.c_str(), 0), 0);
  EXPECT_EQ(out.str(), std::string(499, 's'));
  EXPECT_EQ(GetContactStatus(out.data(), owner.data(), user.data(), db_.c_str(), 0), 500);
  EXPECT_EQ(out.str(), "");
  Buffer big(501);
  EXPECT_EQ(GetContactStatus(big.data(), owner.data(), user.data(), db_.c_str(), 1), 0);
  EXPECT_EQ(big.str(), std::string(500, 's'));
}

TEST_F(ListsTest, GetContactStatusEmail) {
  std::string owner = "ALICE";
  Buffer out(TVX_SHORT_OUTPUT_LIMIT);
  int r = -1;
  auto c = Capture([&] {
    // The address differs from the stored one in case on both sides of the @ and is still found.
    r = GetContactStatusEmail(out.data(), owner.data(), "CAROL@example.ORG", db_.c_str());
  });
  EXPECT_EQ(r, 0);
  EXPECT_EQ(owner, "alice");
  EXPECT_EQ(out.str(), "status of carol");
  EXPECT_EQ(c.out, "GetContactStatusEmail\n" + kStmtLines + kDbLines);
  // The address exists, but under zoe, so alice gets an empty text.
  EXPECT_EQ(GetContactStatusEmail(out.data(), owner.data(), "dan@example.org", db_.c_str()), 0);
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(GetContactStatusEmail(out.data(), owner.data(), "x", missing().c_str()), 0);
  EXPECT_EQ(out.str(), "DB Error: unable to open database file!NO VALUE!");

  Exec("UPDATE Contacts SET ContactStatus = '" + std::string(499, 's') +
       "' WHERE ContactID = 1;"
       "UPDATE Contacts SET ContactStatus = '" +
       std::string(500, 's') + "' WHERE ContactID = 2;");
  // The address is a pattern as well: % stands for the whole domain.
  EXPECT_EQ(GetContactStatusEmail(out.data(), owner.data(), "bob@%", db_.c_str()), 0);
  EXPECT_EQ(out.str(), std::string(499, 's'));
  // Too long for the 500 bytes: delivered empty, nothing written past them.
  Buffer guarded(TVX_SHORT_OUTPUT_LIMIT + 1);
  // This export has no size query, so a value that is too long returns 0 with an empty text, just
  // like a contact without a status.
  EXPECT_EQ(GetContactStatusEmail(guarded.data(), owner.data(), "carol@%", db_.c_str()), 0);
  EXPECT_EQ(guarded.str(), "");
  // Byte 0 holds the terminator; the 499 bytes after it still hold the buffer's fill, so no part
  // of the long value was written there.
  EXPECT_EQ(std::string(guarded.bytes.begin() + 1, guarded.bytes.end() - 1), std::string(499, '#'));
}

}  // namespace
}  // namespace tvx_test
