// DeleteContact: the contact, its device links and its memberships go, its
// devices stay.
#include <string>
#include <vector>

#include "contacts_record.h"
#include "tolvexstore.h"

namespace tvx_test {
namespace {

// In the order the export runs them. The tests compare notices in this order and pick the link
// delete as kDeletes[1].
const std::vector<std::string> kDeletes = {
    "DELETE FROM Contacts WHERE ContactID = ?1",
    "DELETE FROM Contact_Devices WHERE FK_ContactID = ?1",
    "DELETE FROM GLICP WHERE FK_Contact = ?1",
};

class DeleteContactTest : public ContactsTest {
 protected:
  void SetUp() override {
    ContactsTest::SetUp();
    // Both contacts use the same device, so deleting bob must leave a device that carol is still
    // linked to.
    ContactRecord bob = ContactRecord::Make("alice", "bob", "GUID-BOB", "1");
    ContactRecord carol = ContactRecord::Make("alice", "carol", "GUID-BOB", "2");
    // The tests delete contact 1 by number, so the ids are made sure of here.
    ASSERT_EQ(AddContact(db_.c_str(), bob.get()), 1);
    ASSERT_EQ(AddContact(db_.c_str(), carol.get()), 2);
    // Memberships of any owner and of both kinds, and those of others.
    Exec(
        "INSERT INTO GLICP (TUserID, FK_Contact, FK_Group, FK_Item) VALUES"
        " ('alice', 1, 3, NULL), ('zoe', 1, NULL, 4), ('alice', 2, 3, NULL),"
        " ('alice', NULL, 3, 1)");
  }
  // Ordered by LinkID, so the rows come in the order they were inserted.
  Rows Memberships() {
    return Select("SELECT FK_Contact, FK_Group, FK_Item FROM GLICP ORDER BY LinkID");
  }
};

TEST_F(DeleteContactTest, RemovesEverythingThatNamesTheContact) {
  auto c = Capture([&] { DeleteContact(1, db_.c_str()); });
  EXPECT_EQ(c.out, "DeleteContact\n" + kStmtLines + kStmtLines + kStmtLines + kDbLines);
  EXPECT_TRUE(c.notices.empty());
  EXPECT_EQ(Select("SELECT ContactID FROM Contacts"), Rows{{"2"}});
  EXPECT_EQ(StoredLinks(db_), (Rows{{"1", "2"}}));
  // Both rows that named contact 1 are gone, zoe's among them: the delete does not look at the
  // owner.
  EXPECT_EQ(Memberships(), (Rows{{"2", "3", "<NULL>"}, {"<NULL>", "3", "1"}}));
  EXPECT_EQ(Select("SELECT DeviceID FROM Devices"), Rows{{"1"}});

  // The device left behind is found again by its GUID.
  ContactRecord again = ContactRecord::Make("alice", "bob", "GUID-BOB", "3");
  // The contact is new and gets id 3, but its GUID leads back to device 1, whose values are
  // updated. The links below are therefore 1 to 2 and 1 to 3.
  EXPECT_EQ(AddContact(db_.c_str(), again.get()), 3);
  EXPECT_EQ(StoredDevices(db_), Rows{again.DeviceRow()});
  EXPECT_EQ(StoredLinks(db_), (Rows{{"1", "2"}, {"1", "3"}}));
}

TEST_F(DeleteContactTest, UnknownIdChangesNothing) {
  const Rows contacts = StoredContacts(db_), links = StoredLinks(db_), members = Memberships();
  DeleteContact(99, db_.c_str());
  EXPECT_EQ(StoredContacts(db_), contacts);
  EXPECT_EQ(StoredLinks(db_), links);
  EXPECT_EQ(Memberships(), members);
}

TEST_F(DeleteContactTest, EveryDeleteIsTried) {
  // With no connection none of the three can be prepared, yet each leaves its own notice, in
  // order.
  auto c = Capture([&] { DeleteContact(1, missing().c_str()); });
  EXPECT_EQ(c.out, "DeleteContact\n" + kDbLines) << "traced before the open";
  std::vector<Notice> misuse;
  for (const std::string& sql : kDeletes) misuse.push_back(StatementNotice("SQLITE_MISUSE ", sql));
  EXPECT_EQ(c.notices, misuse);

  // A missing link table stops nothing after it.
  const std::string db = Variant("nolinks.db",
                                 "DROP TABLE Contact_Devices;"
                                 "INSERT INTO Contacts (ContactID) VALUES (1);"
                                 "INSERT INTO GLICP (FK_Contact) VALUES (1);");
  c = Capture([&] { DeleteContact(1, db.c_str()); });
  // Only the second delete reports; the first and third have run by then.
  EXPECT_EQ(c.notices, std::vector<Notice>{StatementNotice("SQLITE_MISUSE ", kDeletes[1])});
  // The two counts are added, so 0 means both tables are empty.
  EXPECT_EQ(
      tvx_test::Select(db, "SELECT (SELECT count(*) FROM Contacts) + (SELECT count(*) FROM GLICP)"),
      Rows{{"0"}});
}

// Untyped columns keep what was stored: the id is compared as an integer.
TEST_F(DeleteContactTest, TheIdIsBoundAsAnInteger) {
  // A column without a type does not convert what it compares: the integer 5 and the text '5' are
  // different values. Each table holds one of each, and an id bound as text would remove the wrong
  // one.
  const std::string db = DatabaseFrom(
      "CREATE TABLE Contacts (ContactID, TolvexUserID);"
      "CREATE TABLE Contact_Devices (ID, FK_DeviceID, FK_ContactID);"
      "CREATE TABLE GLICP (TUserID, FK_Contact, FK_Group, FK_Item);"
      "INSERT INTO Contacts VALUES (5, 'n'), ('5', 't');"
      "INSERT INTO Contact_Devices VALUES (1, 1, 5), (2, 1, '5');"
      "INSERT INTO GLICP VALUES ('n', 5, 1, NULL), ('t', '5', 1, NULL);",
      "untyped.db");
  DeleteContact(5, db.c_str());
  // The text row is the one that remains, here and in the two tables after it.
  EXPECT_EQ(tvx_test::Select(db, "SELECT typeof(ContactID) FROM Contacts"), Rows{{"text"}});
  EXPECT_EQ(tvx_test::Select(db, "SELECT typeof(FK_ContactID) FROM Contact_Devices"),
            Rows{{"text"}});
  EXPECT_EQ(tvx_test::Select(db, "SELECT typeof(FK_Contact) FROM GLICP"), Rows{{"text"}});
}

}  // namespace
}  // namespace tvx_test
