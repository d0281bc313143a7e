// One contact with the details of one device, by email, user id or group.
#include <string>
#include <vector>

#include "contacts_record.h"
#include "tolvexstore.h"

namespace tvx_test {
namespace {

// Puts FS between the fields. The first field must not be empty, since an empty text is what marks
// the start; both callers put the contact id there.
std::string Fields(const std::vector<std::string>& fields) {
  std::string text;
  for (const std::string& f : fields) text += (text.empty() ? "" : FS) + f;
  return text;
}

class SingleContactTest : public ContactsTest {
 protected:
  void SetUp() override {
    ContactsTest::SetUp();
    bob_ = ContactRecord::Make("alice", "bob", "GUID-1", "1");
    ASSERT_EQ(AddContact(db_.c_str(), bob_.get()), 1);
    // Same owner and user with another GUID: AddContact answers 1 again, so contact 1 ends up with
    // two devices. The copy also takes over bob_'s pointers, but get() rebuilds them from
    // second_'s own strings.
    second_ = bob_;
    second_[8] = "GUID-2";
    // The other six device entries get different text, so a row shows which of the two devices it
    // was read from.
    for (int k : {9, 10, 11, 12, 16, 17}) second_[k] += " second";
    ASSERT_EQ(AddContact(db_.c_str(), second_.get()), 1);
    ContactRecord other = ContactRecord::Make("zoe", "bob", "GUID-3", "3");
    ASSERT_EQ(AddContact(db_.c_str(), other.get()), 2);
  }
  // The 19 fields of contact 1 with the device entries of the record.
  std::string Expected(ContactRecord record, bool device = true) {
    if (!device) {
      for (int k : {8, 9, 10, 11, 12, 16, 17}) record[k] = "(null)";
    }
    // The contact id comes first, then the 18 entries in the record's own order: 1 + 18 = 19.
    // Without a device the count stays the same, with "(null)" in seven of them.
    std::vector<std::string> fields = {"1"};
    for (std::size_t k = 0; k < 18; ++k) fields.push_back(record[k]);
    return Fields(fields);
  }
  int Email(Buffer& out, std::string owner, const char* email, const char* guid,
            const std::string& db = "") {
    return GetSingleContactEmail(out.data(), owner.data(), email, guid,
                                 (db.empty() ? db_ : db).c_str(), 0);
  }
  int User(Buffer& out, std::string owner, std::string user, const char* guid,
           const std::string& db = "") {
    return GetSingleContactUser(out.data(), owner.data(), user.data(), guid,
                                (db.empty() ? db_ : db).c_str(), 0);
  }
  int Group(Buffer& out, std::string owner, std::string id, const char* group,
            const std::string& db = "") {
    return GetSingleContactGroup(out.data(), owner.data(), id.data(), group,
                                 (db.empty() ? db_ : db).c_str(), 0);
  }
  ContactRecord bob_ = ContactRecord({});
  ContactRecord second_ = ContactRecord({});
};

TEST_F(SingleContactTest, ByEmailWithOrWithoutDevice) {
  struct Case {
    const char* guid;
    // The header is the column count, then the row count. The GUID picks the device whose details
    // fill the row; without one, contact 1 gives a single row although it has two devices.
    std::string expected;
  } cases[] = {
      {"GUID-2", "19" HS "1" HS + Expected(second_)},
      {"GUID-1", "19" HS "1" HS + Expected(bob_)},
      {"", "19" HS "1" HS + Expected(bob_, false)},
      {"(null)", "19" HS "1" HS + Expected(bob_, false)},
      {"GUID-3", "19" HS "0" HS},  // zoe's contact's device, not alice's
  };
  for (const Case& t : cases) {
    Buffer out;
    int r = -1;
    auto c = Capture([&] { r = Email(out, "ALICE", "BOB@example.ORG", t.guid); });
    EXPECT_EQ(r, 0);
    EXPECT_EQ(out.str(), t.expected) << t.guid;
    EXPECT_EQ(c.out, "GetSingleContactEmail\n" + kStmtLines + kDbLines);
  }
  // Email() hands the export a copy of the owner, so the change in place can be seen only through
  // a direct call.
  std::string owner = "ALICE";
  Buffer out;
  GetSingleContactEmail(out.data(), owner.data(), "x", "", db_.c_str(), 0);
  EXPECT_EQ(owner, "alice");
  EXPECT_EQ(Email(out, "alice", "x", "", missing()), 0);
  // The message of the failed open is followed directly by the answer of a failed read, "0" HS
  // "0", and the return value stays 0.
  EXPECT_EQ(out.str(), "unable to open database file0" HS "0");
}

TEST_F(SingleContactTest, ByUserEndsEveryRowInTheRowSeparator) {
  Buffer out;
  std::string owner = "Alice", user = "BOB";
  int r = -1;
  auto c = Capture([&] {
    r = GetSingleContactUser(out.data(), owner.data(), user.data(), "GUID-2", db_.c_str(), 0);
  });
  EXPECT_EQ(r, 0);
  EXPECT_EQ(owner + user, "alicebob");
  EXPECT_EQ(out.str(), "19" HS "1" HS + Expected(second_) + RS);
  EXPECT_EQ(c.out, "GetSingleContactUser\n" + kStmtLines + kDbLines);

  EXPECT_EQ(User(out, "alice", "bob", "(null)"), 0);
  EXPECT_EQ(out.str(), "19" HS "1" HS + Expected(bob_, false) + RS);
  // The underscore matches any one character, so b_b finds bob.
  EXPECT_EQ(User(out, "alice", "b_b", ""), 0);
  EXPECT_EQ(out.str(), "19" HS "1" HS + Expected(bob_, false) + RS);
  // Both owners have a contact bob: one row each.
  EXPECT_EQ(User(out, "%", "bob", ""), 0);
  EXPECT_EQ(out.str().substr(0, 5), "19" HS "2" HS);
  EXPECT_EQ(User(out, "alice", "bob", "GUID-9"), 0);
  EXPECT_EQ(out.str(), "19" HS "0" HS);
}

TEST_F(SingleContactTest, ByUserFailures) {
  Buffer out;
  int r = 0;
  auto c = Capture([&] { r = User(out, "a", "b", "", missing()); });
  // Unlike the read by email, this one answers a failed open with -1 and the message alone. A
  // missing table is treated differently: it returns 0 and the text "0" HS "0".
  EXPECT_EQ(r, -1);
  EXPECT_EQ(out.str(), "unable to open database file");
  EXPECT_EQ(c.out, "GetSingleContactUser\n" + kDbLines);
  const std::string bare = DatabaseFrom("CREATE TABLE Other (X)", "bare.db");
  EXPECT_EQ(User(out, "a", "b", "GUID-1", bare), 0);
  EXPECT_EQ(out.str(), "0" HS "0");
  EXPECT_TRUE(c.notices.empty());
}

TEST_F(SingleContactTest, SizeQuery) {
  Exec("UPDATE Contacts SET DisplayName = '" + std::string(10000, 'd') + "' WHERE ContactID = 1");
  // Entry 1 is DisplayName, so the record has to follow the row for Expected() to hold. This one
  // field makes the answer longer than flag 0 delivers.
  bob_[1] = std::string(10000, 'd');
  const std::string expected = "19" HS "1" HS + Expected(bob_, false) + RS;
  Buffer out;
  EXPECT_EQ(User(out, "alice", "bob", ""), static_cast<int>(expected.size()));
  EXPECT_EQ(out.str(), "");
  // One less than by user, as this answer lacks the closing RS. The returned size leaves out the
  // terminating null, hence the extra byte in big.
  EXPECT_EQ(Email(out, "alice", "bob@%", ""), static_cast<int>(expected.size()) - 1);
  EXPECT_EQ(out.str(), "");
  Buffer big(expected.size() + 1);
  std::string owner = "alice", user = "bob";
  EXPECT_EQ(GetSingleContactUser(big.data(), owner.data(), user.data(), "", db_.c_str(), 1), 0);
  EXPECT_EQ(big.str(), expected);
}

class SingleContactGroupTest : public SingleContactTest {
 protected:
  // The contact columns without the seven device entries: 19 - 7 = 12. User id and email are fixed
  // because both owners' contacts are bob.
  std::string Twelve(const std::string& owner, const std::string& tag, int id = 1) {
    return Fields({std::to_string(id), owner, "Name " + tag, "bob", "tws-" + tag, "bob@example.org",
                   "0", "status " + tag, "key-" + tag, "2024-01-0" + tag, "1", "0"}) +
           RS;
  }
};

TEST_F(SingleContactGroupTest, WithinAGroup) {
  std::string alice = "alice", zoe = "zoe";
  AddContactToGroup(alice.data(), 1, 7, db_.c_str());
  AddContactToGroup(zoe.data(), 2, 8, db_.c_str());  // zoe's contact in group 8
  AddContactToGroup(zoe.data(), 1, 8, db_.c_str());  // a link of another owner

  Buffer out;
  std::string owner = "ALICE", id = "1";
  int r = -1;
  auto c = Capture(
      [&] { r = GetSingleContactGroup(out.data(), owner.data(), id.data(), "7", db_.c_str(), 0); });
  EXPECT_EQ(r, 0);
  EXPECT_EQ(owner, "alice");
  EXPECT_EQ(out.str(), "12" HS "1" HS + Twelve("alice", "1"));
  // The owner is matched twice, against the contact and against the link row, which is why a link
  // made by zoe cannot bring up alice's contact. The SQL line comes after the trace line and
  // before the statement lines.
  EXPECT_EQ(c.out,
            "GetSingleContactGroup\nSQL Statement is: SELECT Contacts.ContactID, "
            "Contacts.TolvexUserID, Contacts.DisplayName, Contacts.TolvexContactUserID, "
            "Contacts.TWSContactRecordID, Contacts.EmailAddress, Contacts.BlockNotification, "
            "Contacts.ContactStatus, Contacts.ContactPubKey, Contacts.LastVisitDateTime, "
            "Contacts.IsRegistered, Contacts.IsOnline FROM Contacts, GLICP WHERE "
            "Contacts.ContactID = ?1 AND Contacts.TolvexUserID LIKE ?2 AND Contacts.ContactID = "
            "GLICP.FK_Contact AND Contacts.TolvexUserID LIKE GLICP.TUserID AND GLICP.FK_Group = "
            "?3\n" +
                kStmtLines + kDbLines);

  struct Case {
    const char* owner;
    const char* id;
    const char* group;
    // An empty owner matches any owner, as one character does. The case of alice with id 2 finds
    // nothing because contact 2 is zoe's, and group 9 has no links at all.
    std::string expected;
  } cases[] = {
      {"alice", "1", "8", "12" HS "0" HS},  // zoe's link does not count for alice's contact
      {"z", "2", "8", "12" HS "1" HS + Twelve("zoe", "3", 2)},  // one character: any owner
      {"alice", "2", "8", "12" HS "0" HS},
      {"", "1", "7", "12" HS "1" HS + Twelve("alice", "1")},
      {"alice", "1", "9", "12" HS "0" HS},
  };
  for (const Case& t : cases) {
    EXPECT_EQ(Group(out, t.owner, t.id, t.group), 0);
    EXPECT_EQ(out.str(), t.expected) << t.owner << " " << t.id << " " << t.group;
  }

  // Several links: the contact once per link.
  AddContactToGroup(alice.data(), 1, 7, db_.c_str());
  // AddContactToGroup stored a second row for the same pair, and the join gives one contact row
  // for each of them.
  EXPECT_EQ(Group(out, "alice", "1", "7"), 0);
  EXPECT_EQ(out.str(), "12" HS "2" HS + Twelve("alice", "1") + Twelve("alice", "1"));
}

TEST_F(SingleContactGroupTest, WithoutAGroupTheContactIsReadAlone) {
  Buffer out;
  std::string owner = "al", id = "1";
  int r = -1;
  auto c = Capture(
      [&] { r = GetSingleContactGroup(out.data(), owner.data(), id.data(), "", db_.c_str(), 0); });
  EXPECT_EQ(r, 0);
  EXPECT_EQ(out.str(), "12" HS "0" HS) << "al is not alice";
  // The line break in the searched text shows that the statement ends with the owner condition,
  // and the table list names Contacts alone, so the link table takes no part.
  EXPECT_NE(c.out.find(" FROM Contacts WHERE Contacts.ContactID = ?1 AND "
                       "Contacts.TolvexUserID LIKE ?2\n"),
            std::string::npos)
      << c.out;

  // Not repeated once per link row of the file, nor lost without any.
  EXPECT_EQ(Group(out, "alice", "1", ""), 0);
  EXPECT_EQ(out.str(), "12" HS "1" HS + Twelve("alice", "1"));
  std::string zoe = "zoe";
  for (int g = 1; g <= 3; ++g) AddContactToGroup(zoe.data(), 2, g, db_.c_str());
  EXPECT_EQ(Group(out, "a", "1", ""), 0);
  EXPECT_EQ(out.str(), "12" HS "1" HS + Twelve("alice", "1"));
}

TEST_F(SingleContactGroupTest, Failures) {
  Buffer out;
  std::string owner = "ALICE", id = "X1";
  int r = 0;
  auto c = Capture([&] {
    r = GetSingleContactGroup(out.data(), owner.data(), id.data(), "7", missing().c_str(), 0);
  });
  EXPECT_EQ(r, -1);
  // Owner and id are lowered before the open is tried, so this holds although no database was
  // read. The transcript has no SQL line, because that is written after a successful open.
  EXPECT_EQ(owner + id, "alicex1");
  EXPECT_EQ(out.str(), "unable to open database file");
  EXPECT_EQ(c.out, "GetSingleContactGroup\n" + kDbLines);

  const std::string bare = DatabaseFrom("CREATE TABLE Other (X)", "bare.db");
  EXPECT_EQ(Group(out, "alice", "1", "7", bare), 0);
  EXPECT_EQ(out.str(), "0" HS "0");
}

}  // namespace
}  // namespace tvx_test
