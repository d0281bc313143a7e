// ModifyContact and ModifyContactUser: contact updates by record id or by
// user ids, with the shared device and link steps.
#include <string>
#include <vector>

#include "contacts_record.h"
#include "tolvexstore.h"

namespace tvx_test {
namespace {

// One nested lookup as it shows in a transcript: its trace line, one statement, and database lines
// of its own. An export's own kDbLines come once, at the very end, so a kDbLines earlier in an
// expected text belongs to a lookup.
const std::string kLookup = "GetRecordID\n" + kStmtLines + kDbLines;

// The tests count on the ids this setup hands out: bob's GUID takes device 1, while carol's
// "(null)" stores no device, so the next new device is number 2.
class ModifyTest : public ContactsTest {
 protected:
  void SetUp() override {
    ContactsTest::SetUp();
    // Contact 1 (alice, bob) with device 1; contact 2 (alice, carol) alone.
    ContactRecord bob = ContactRecord::Make("alice", "bob", "GUID-BOB", "1");
    ContactRecord carol = ContactRecord::Make("alice", "carol", "(null)", "2");
    ASSERT_EQ(AddContact(db_.c_str(), bob.get()), 1);
    ASSERT_EQ(AddContact(db_.c_str(), carol.get()), 2);
  }
  // owner and user are copies because ModifyContactUser lowercases both in place. The record is a
  // reference, so its lowered entries show in the caller's object. An empty db stands for db_.
  void ModifyUser(std::string owner, std::string user, ContactRecord& record,
                  const std::string& db = "") {
    ModifyContactUser(owner.data(), user.data(), (db.empty() ? db_ : db).c_str(), record.get());
  }
};

TEST_F(ModifyTest, ModifyContactByRecordId) {
  ContactRecord record = ContactRecord::Make("Dave", "Carol", "GUID-NEW", "5");
  auto c = Capture([&] { ModifyContact(2, db_.c_str(), record.get()); });
  EXPECT_EQ(record[0], "dave");
  EXPECT_EQ(record[2], "carol");
  // The update sets every column, the owner included.
  EXPECT_EQ(Select("SELECT " + std::string(kContactColumns) + " FROM Contacts WHERE ContactID = 2"),
            Rows{record.ContactRow()});
  EXPECT_EQ(StoredDevices(db_).back(), record.DeviceRow());
  EXPECT_EQ(StoredLinks(db_), (Rows{{"1", "1"}, {"2", "2"}}));
  // In order: device lookup and insert, contact update, link lookup and insert, then the database.
  EXPECT_EQ(c.out, "ModifyContact\n" + kLookup + kStmtLines + kStmtLines + kLookup + kStmtLines +
                       kDbLines);
  EXPECT_TRUE(c.notices.empty());

  // Again: the link is found and rewritten, so still one row for the pair.
  ModifyContact(2, db_.c_str(), record.get());
  EXPECT_EQ(StoredLinks(db_), (Rows{{"1", "1"}, {"2", "2"}}));
  EXPECT_EQ(Select("SELECT count(*) FROM Devices"), Rows{{"2"}});
}

TEST_F(ModifyTest, ModifyContactOfAnUnknownId) {
  const Rows contacts = StoredContacts(db_);
  ContactRecord record = ContactRecord::Make("alice", "zed", "GUID-Z", "7");
  // An update that matches no row is not a failure, so the link step still runs and takes the id
  // as passed: device 2 is paired with 42.
  ModifyContact(42, db_.c_str(), record.get());
  EXPECT_EQ(StoredContacts(db_), contacts) << "no contact is inserted";
  EXPECT_EQ(StoredDevices(db_).back(), record.DeviceRow());
  EXPECT_EQ(StoredLinks(db_), (Rows{{"1", "1"}, {"2", "42"}}));

  // Id 0: the device is stored all the same, but nothing is linked to it.
  ContactRecord zero = ContactRecord::Make("alice", "zed", "GUID-0", "8");
  auto c = Capture([&] { ModifyContact(0, db_.c_str(), zero.get()); });
  EXPECT_EQ(StoredDevices(db_).back(), zero.DeviceRow());
  EXPECT_EQ(StoredLinks(db_).size(), 2u);
  // The link lookup is still made for id 0; what drops out is the kStmtLines of the insert after
  // it.
  EXPECT_EQ(c.out, "ModifyContact\n" + kLookup + kStmtLines + kStmtLines + kLookup + kDbLines);
}

TEST_F(ModifyTest, ModifyContactUserMatchesByPattern) {
  // Any letter case finds the contact; the link goes to the exact match.
  ContactRecord record = ContactRecord::Make("Alice", "Bob", "GUID-BOB2", "3");
  std::string owner = "ALICE", user = "BOB";
  auto c =
      Capture([&] { ModifyContactUser(owner.data(), user.data(), db_.c_str(), record.get()); });
  EXPECT_EQ(owner, "alice");
  EXPECT_EQ(user, "bob");
  EXPECT_EQ(record[0], "alice");
  EXPECT_EQ(record[2], "bob");
  EXPECT_EQ(Select("SELECT " + std::string(kContactColumns) + " FROM Contacts WHERE ContactID = 1"),
            Rows{record.ContactRow()});
  EXPECT_EQ(StoredLinks(db_), (Rows{{"1", "1"}, {"2", "1"}}));
  // Device step, contact update, contact lookup, link lookup and insert.
  EXPECT_EQ(c.out, "ModifyContactUser\n" + kLookup + kStmtLines + kStmtLines + kLookup + kLookup +
                       kStmtLines + kDbLines);

  // A wildcard updates both contacts alike; no exact match, so no link.
  ContactRecord both = ContactRecord::Make("alice", "same", "GUID-BOTH", "4");
  // The update takes % as a pattern and reaches contacts 1 and 2. The lookup after it finds no
  // contact with that very text, so GUID-BOTH becomes device 3 without a link.
  ModifyUser("alice", "%", both);
  EXPECT_EQ(StoredContacts(db_), (Rows{both.ContactRow(), both.ContactRow()}));
  EXPECT_EQ(StoredDevices(db_).back(), both.DeviceRow());
  EXPECT_EQ(StoredLinks(db_).size(), 2u);
}

TEST_F(ModifyTest, ModifyContactUserWantsAGuidOfSixCharacters) {
  struct Case {
    const char* guid;
    // True where the GUID counts as a device: it needs six characters and must not be the exact
    // text "(null)". GUID5 has five and fails, GUID-6 has six and passes, and "(NULL)" passes
    // because that comparison heeds letter case.
    bool device;
  } cases[] = {{"", false},       {"G", false},     {"GUID5", false},
               {"(null)", false}, {"GUID-6", true}, {"(NULL)", true}};
  for (const Case& t : cases) {
    SCOPED_TRACE(t.guid);
    const Rows devices = StoredDevices(db_);
    const Rows links = StoredLinks(db_);
    ContactRecord record = ContactRecord::Make("alice", "carol", t.guid, "6");
    std::string owner = "alice", user = "carol";
    auto c =
        Capture([&] { ModifyContactUser(owner.data(), user.data(), db_.c_str(), record.get()); });
    EXPECT_EQ(Select("SELECT DisplayName FROM Contacts WHERE ContactID = 2"), Rows{{"Name 6"}});
    if (t.device) {
      EXPECT_EQ(StoredDevices(db_).back(), record.DeviceRow());
      // Device ids count up from 1 and none is deleted, so the number of rows is also the newest
      // id: GUID-6 becomes device 2 and (NULL) device 3.
      EXPECT_EQ(StoredLinks(db_).back(),
                (std::vector<std::string>{std::to_string(StoredDevices(db_).size()), "2"}));
    } else {
      EXPECT_EQ(StoredDevices(db_), devices);
      EXPECT_EQ(StoredLinks(db_), links);
      // The contact lookup runs with or without a device.
      EXPECT_EQ(c.out, "ModifyContactUser\n" + kStmtLines + kLookup + kDbLines);
    }
  }
}

TEST_F(ModifyTest, ModifyContactUserRenamingTheContactWritesNoLink) {
  ContactRecord record = ContactRecord::Make("alice", "robert", "GUID-BOB", "1");
  // The update runs before the contact lookup, which asks for the old user id bob. By then the row
  // says robert, so nothing is found and there is no id to link. GUID-BOB is already stored, so no
  // device is added either.
  ModifyUser("alice", "bob", record);
  EXPECT_EQ(Select("SELECT TolvexContactUserID FROM Contacts WHERE ContactID = 1"),
            Rows{{"robert"}});
  EXPECT_EQ(StoredLinks(db_), (Rows{{"1", "1"}}));
  EXPECT_EQ(Select("SELECT count(*) FROM Devices"), Rows{{"1"}});
}

TEST_F(ModifyTest, UnopenableDatabaseStillLowercases) {
  ContactRecord record = ContactRecord::Make("A", "B", "GUID-BOB");
  auto c = Capture([&] { ModifyContact(1, missing().c_str(), record.get()); });
  EXPECT_EQ(record[0] + record[2], "ab");
  EXPECT_EQ(c.out, "ModifyContact\n" + kDbLines);

  // The first call has already lowered these entries, so new capitals are needed to see the second
  // export do it before its open fails.
  record[0] = "C";
  record[2] = "D";
  std::string owner = "E", user = "F";
  c = Capture(
      [&] { ModifyContactUser(owner.data(), user.data(), missing().c_str(), record.get()); });
  EXPECT_EQ(owner + user + record[0] + record[2], "efcd");
  EXPECT_EQ(c.out, "ModifyContactUser\n" + kDbLines);
  EXPECT_TRUE(c.notices.empty());
}

// Each export stops at its first failing statement; what ran stays.
TEST_F(ModifyTest, FailuresStopAndKeepEarlierWrites) {
  // The extra NOT NULL column leaves the device lookup working and makes the insert fail, since
  // the insert gives it no value. The table constants end with the parenthesis open so that such
  // text can be added.
  const std::string noDevice = "DROP TABLE Devices;" + kDevicesTable + ", Extra TEXT NOT NULL)";
  const std::string uniqueTws =
      "DROP TABLE Contacts;" + kContactsTable +
      ", UNIQUE (TWSContactRecordID));"
      "INSERT INTO Contacts (ContactID, TolvexUserID, TolvexContactUserID, TWSContactRecordID)"
      " VALUES (1, 'alice', 'bob', 'tws-1'), (2, 'alice', 'carol', 'tws-2');";
  const std::string noLink = "DROP TABLE Contact_Devices;" + kLinksTable + ", Extra TEXT NOT NULL)";
  // A variant starts without contacts, so the two that keep the Contacts table need contact 2 put
  // in. Its DisplayName stays NULL until an update succeeds.
  const std::string seed =
      "INSERT INTO Contacts (ContactID, TolvexUserID, TolvexContactUserID) VALUES (2, 'alice', "
      "'carol');";
  const std::string deviceStep = kLookup + kStmtLines;
  struct Case {
    const char* name;
    std::string change;
    bool contactChanged;
    size_t devices;
    const char* failing;
    // The two differ in the link case alone: by user there is one more lookup, for the contact id.
    // The other cases stop before that lookup is reached.
    std::string byId, byUser;  // the transcripts after the trace line
  } cases[] = {
      {"device insert", seed + noDevice, false, 0, "INSERT INTO Devices", deviceStep + kDbLines,
       deviceStep + kDbLines},
      {"contact update", uniqueTws, false, 1, "UPDATE Contacts", deviceStep + kStmtLines + kDbLines,
       deviceStep + kStmtLines + kDbLines},
      {"link insert", seed + noLink, true, 1, "INSERT INTO Contact_Devices",
       deviceStep + kStmtLines + kLookup + kStmtLines + kDbLines,
       deviceStep + kStmtLines + kLookup + kLookup + kStmtLines + kDbLines},
  };
  for (const Case& t : cases) {
    for (bool byUser : {false, true}) {
      SCOPED_TRACE(std::string(t.name) + (byUser ? " by user" : " by id"));
      // Each run gets its own file, because writes that survive a failure would change what the
      // next run finds.
      const std::string db =
          Variant(std::string(t.name) + (byUser ? "-u" : "-i") + ".db", t.change);
      // tws-1 clashes with contact 1 in the unique variant.
      ContactRecord record = ContactRecord::Make("alice", "carol", "GUID-NEW", "1");
      auto c = Capture([&] {
        if (byUser) {
          ModifyUser("alice", "carol", record, db);
        } else {
          ModifyContact(2, db.c_str(), record.get());
        }
      });
      EXPECT_EQ(c.out, byUser ? "ModifyContactUser\n" + t.byUser : "ModifyContact\n" + t.byId);
      ASSERT_EQ(c.notices.size(), 1u);
      EXPECT_EQ(c.notices[0].text.rfind(
                    std::string("SQLITE_ERROR CSqlStatement::Execute  SQL: ") + t.failing, 0),
                0u)
          << c.notices[0];
      // IS rather than =, because DisplayName is NULL where no update went through: NULL = 'Name
      // 1' gives NULL, while IS gives 0.
      EXPECT_EQ(
          tvx_test::Select(db, "SELECT DisplayName IS 'Name 1' FROM Contacts WHERE ContactID = 2"),
          Rows{{t.contactChanged ? "1" : "0"}});
      EXPECT_EQ(StoredDevices(db).size(), t.devices);
      EXPECT_TRUE(StoredLinks(db).empty());
    }
  }
}

}  // namespace
}  // namespace tvx_test
