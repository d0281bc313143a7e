// AddContact: the device, contact and link steps.
#include <string>
#include <vector>

#include "contacts_record.h"
#include "tolvexstore.h"

namespace tvx_test {
namespace {

// One GetRecordID lookup on a connection of its own.
const std::string kLookup = "GetRecordID\n" + kStmtLines + kDbLines;

// Runs AddContact on the fixture's database unless a test names another. The record is passed
// writable, and the export changes it.
class AddContactTest : public ContactsTest {
 protected:
  int Add(ContactRecord& record, const std::string& db = "") {
    return AddContact((db.empty() ? db_ : db).c_str(), record.get());
  }
};

TEST_F(AddContactTest, StoresDeviceContactAndLink) {
  ContactRecord record = ContactRecord::Make("Alice_01", "Bob.Smith", "GUID-A");
  int r = 0;
  auto c = Capture([&] { r = Add(record); });
  EXPECT_EQ(r, 1);
  // The export lowercases the ids inside the caller's record. The rows expected below are built
  // from the record after the call, so they carry the lowercased ids too.
  EXPECT_EQ(record[0], "alice_01");
  EXPECT_EQ(record[2], "bob.smith");
  EXPECT_EQ(record[8], "GUID-A") << "only the user ids are lowercased";
  EXPECT_EQ(StoredContacts(db_), Rows{record.ContactRow()});
  EXPECT_EQ(StoredDevices(db_), Rows{record.DeviceRow()});
  EXPECT_EQ(StoredLinks(db_), (Rows{{"1", "1"}}));
  // Device lookup and insert, contact lookup and insert, link lookup and
  // insert, each write on the export's own connection.
  EXPECT_EQ(c.out, "AddContact\n" + kLookup + kStmtLines + kLookup + kStmtLines + kLookup +
                       kStmtLines + kDbLines);
  EXPECT_TRUE(c.notices.empty());
}

TEST_F(AddContactTest, EmptyOrNullGuidNamesNoDevice) {
  for (const char* guid : {"", "(null)"}) {
    SCOPED_TRACE(guid);
    // Emptied so that both rounds insert a new contact instead of the second updating the first.
    Exec("DELETE FROM Contacts");
    ContactRecord record = ContactRecord::Make("a", "b", guid);
    int r = 0;
    auto c = Capture([&] { r = Add(record); });
    // Only the sign is checked, since the id after a delete depends on how the table hands out
    // ids.
    EXPECT_GT(r, 0);
    EXPECT_EQ(StoredContacts(db_), Rows{record.ContactRow()});
    // One lookup and one write, both for the contact: the device and link steps are skipped
    // entirely.
    EXPECT_EQ(c.out, "AddContact\n" + kLookup + kStmtLines + kDbLines);
  }
  EXPECT_TRUE(StoredDevices(db_).empty());
  EXPECT_TRUE(StoredLinks(db_).empty());

  // Only the exact text stands for no device.
  ContactRecord capitals = ContactRecord::Make("a", "c", "(NULL)");
  const int id = Add(capitals);
  EXPECT_EQ(StoredDevices(db_), Rows{capitals.DeviceRow()});
  EXPECT_EQ(StoredLinks(db_), (Rows{{"1", std::to_string(id)}}));
}

TEST_F(AddContactTest, SecondCallUpdatesInPlaceAndKeepsOneLink) {
  // The fourth argument varies the values of the record, so first and second differ in content
  // while naming the same contact and device.
  ContactRecord first = ContactRecord::Make("a", "b", "GUID-A", "1");
  ASSERT_EQ(Add(first), 1);
  ContactRecord second = ContactRecord::Make("a", "b", "GUID-A", "2");
  int r = 0;
  auto c = Capture([&] { r = Add(second); });
  EXPECT_EQ(r, 1);
  EXPECT_EQ(StoredContacts(db_), Rows{second.ContactRow()});
  // The id is still 1: the device row was updated, not deleted and inserted again.
  EXPECT_EQ(Select("SELECT DeviceID FROM Devices"), Rows{{"1"}});
  EXPECT_EQ(StoredDevices(db_), Rows{second.DeviceRow()});
  EXPECT_EQ(StoredLinks(db_), (Rows{{"1", "1"}}));
  // The found link is rewritten, not added again.
  EXPECT_EQ(c.out, "AddContact\n" + kLookup + kStmtLines + kLookup + kStmtLines + kLookup +
                       kStmtLines + kDbLines);

  // The same device for another contact is a second link.
  ContactRecord other = ContactRecord::Make("a", "c", "GUID-A", "3");
  EXPECT_EQ(Add(other), 2);
  EXPECT_EQ(StoredLinks(db_), (Rows{{"1", "1"}, {"1", "2"}}));
  EXPECT_EQ(Select("SELECT count(*) FROM Devices"), Rows{{"1"}});
}

TEST_F(AddContactTest, ContactLookupIsExact) {
  // Stored by someone else in capitals, and a pattern that LIKE would match.
  Exec(
      "INSERT INTO Contacts (ContactID, TolvexUserID, TolvexContactUserID)"
      " VALUES (7, 'ALICE', 'bob'), (8, 'al_ce', 'bob')");
  // Alice is lowercased to alice, which does not equal the stored ALICE, so a new row is added
  // after 8 and gets id 9.
  ContactRecord record = ContactRecord::Make("Alice", "Bob", "(null)");
  EXPECT_EQ(Add(record), 9);
  // As a LIKE pattern al_ce would also match alice, added just above as row 9. The answer 8 shows
  // that the underscore is taken literally.
  ContactRecord pattern = ContactRecord::Make("al_ce", "bob", "(null)");
  EXPECT_EQ(Add(pattern), 8);
  // Row 7 still has no display name, so neither call wrote to it.
  EXPECT_EQ(Select("SELECT ContactID, TolvexUserID, DisplayName FROM Contacts ORDER BY 1"),
            (Rows{{"7", "ALICE", "<NULL>"}, {"8", "al_ce", "Name 1"}, {"9", "alice", "Name 1"}}));
}

TEST_F(AddContactTest, UnopenableDatabase) {
  ContactRecord record = ContactRecord::Make("A", "B", "GUID-A");
  int r = -1;
  auto c = Capture([&] { r = Add(record, missing()); });
  EXPECT_EQ(r, 0);
  // Both ids are lowercased although the database never opens, so the change to the record is no
  // sign of success.
  EXPECT_EQ(record[0], "a");
  EXPECT_EQ(record[2], "b");
  EXPECT_EQ(c.out, "AddContact\n" + kDbLines);
  EXPECT_TRUE(c.notices.empty());
}

// No transaction: a failing step leaves the steps before it in effect.
TEST_F(AddContactTest, FailureKeepsTheEarlierWrites) {
  // The steps run in the order device, contact, link, and the two counts tell how far a call came:
  // a failing contact insert leaves 0 contacts and 1 device. The extra NOT NULL column lets the
  // lookup succeed and only the insert fail. Without the table the insert cannot even be prepared,
  // which gives the other prefix.
  struct Case {
    const char* name;
    std::string change;
    std::string failingTable;  // named in the statement notice
    const char* prefix;
    size_t contacts, devices;
  } cases[] = {
      {"device insert", "DROP TABLE Devices;" + kDevicesTable + ", Extra TEXT NOT NULL)",
       "INSERT INTO Devices", "SQLITE_ERROR ", 0, 0},
      {"contact insert", "DROP TABLE Contacts;" + kContactsTable + ", Extra TEXT NOT NULL)",
       "INSERT INTO Contacts", "SQLITE_ERROR ", 0, 1},
      {"link insert", "DROP TABLE Contact_Devices;" + kLinksTable + ", Extra TEXT NOT NULL)",
       "INSERT INTO Contact_Devices", "SQLITE_ERROR ", 1, 1},
      {"no link table", "DROP TABLE Contact_Devices", "INSERT INTO Contact_Devices",
       "SQLITE_MISUSE ", 1, 1},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.name);
    const std::string db = Variant(std::string(t.name) + ".db", t.change);
    ContactRecord record = ContactRecord::Make("a", "b", "GUID-A");
    int r = -1;
    auto c = Capture([&] { r = Add(record, db); });
    EXPECT_EQ(r, 0);
    // Exactly one notice: nothing more is attempted after the failing step.
    ASSERT_EQ(c.notices.size(), 1u);
    EXPECT_EQ(
        c.notices[0].text.rfind(
            t.prefix + std::string("CSqlStatement::Execute  SQL: ") + t.failingTable + " (", 0),
        0u)
        << c.notices[0];
    EXPECT_EQ(StoredContacts(db).size(), t.contacts);
    EXPECT_EQ(StoredDevices(db).size(), t.devices);
  }
}

TEST_F(AddContactTest, FailingUpdatesReturnZero) {
  // Unique columns let an update of an existing row fail.
  const std::string db = Variant(
      "unique.db", "DROP TABLE Contacts;" + kContactsTable + ", UNIQUE (TWSContactRecordID));" +
                       "DROP TABLE Devices;" + kDevicesTable + ", UNIQUE (PublicIP));");
  // The last argument reaches both unique columns. Records one and two can therefore stand side by
  // side, while a record for two made with 1 collides with one in either table.
  ContactRecord one = ContactRecord::Make("a", "one", "GUID-1", "1");
  ContactRecord two = ContactRecord::Make("a", "two", "GUID-2", "2");
  ASSERT_EQ(Add(one, db), 1);
  ASSERT_EQ(Add(two, db), 2);

  // GUID-2 with GUID-1's public address: the device update fails first.
  ContactRecord clash = ContactRecord::Make("a", "two", "GUID-2", "1");
  int r = -1;
  auto c = Capture([&] { r = Add(clash, db); });
  EXPECT_EQ(r, 0);
  // A single notice, for the device: the contact update is not reached, and both contacts keep
  // their values.
  ASSERT_EQ(c.notices.size(), 1u);
  EXPECT_EQ(c.notices[0].text.rfind("SQLITE_ERROR CSqlStatement::Execute  SQL: UPDATE Devices", 0),
            0u);
  EXPECT_EQ(StoredContacts(db), (Rows{one.ContactRow(), two.ContactRow()}));

  // Without device, the contact update itself clashes; the row stays.
  clash[8] = "(null)";
  r = -1;
  c = Capture([&] { r = Add(clash, db); });
  EXPECT_EQ(r, 0);
  ASSERT_EQ(c.notices.size(), 1u);
  EXPECT_EQ(c.notices[0].text.rfind("SQLITE_ERROR CSqlStatement::Execute  SQL: UPDATE Contacts", 0),
            0u);
  EXPECT_EQ(StoredContacts(db), (Rows{one.ContactRow(), two.ContactRow()}));
}

// What GetSingleContactUser answers, split into its fields.
std::vector<std::string> ReadBack(const std::string& db, std::string owner, std::string user,
                                  const char* guid) {
  // owner and user come in by value because the export takes writable strings; the caller's own
  // are left alone.
  Buffer out;
  EXPECT_EQ(GetSingleContactUser(out.data(), owner.data(), user.data(), guid, db.c_str(), 0), 0);
  // The answer opens with its column count, 19, and its row count, 1.
  const std::string header = "19" HS "1" HS;
  std::string text = out.str();
  EXPECT_EQ(text.substr(0, header.size()), header);
  EXPECT_EQ(text.back(), '\x1d');
  // Cuts the header off the front and the one closing separator off the back, leaving just the
  // fields.
  text = text.substr(header.size(), text.size() - header.size() - 1);
  std::vector<std::string> fields;
  std::size_t start = 0;
  // Each pass takes the text up to the next separator. Empty fields are kept, so positions stay
  // aligned with the columns.
  for (std::size_t sep; (sep = text.find('\x1e', start)) != std::string::npos; start = sep + 1) {
    fields.push_back(text.substr(start, sep - start));
  }
  // The last field has no separator after it and is added here.
  fields.push_back(text.substr(start));
  return fields;
}

TEST_F(AddContactTest, ARecordReadBackIsStoredUnchanged) {
  ContactRecord original = ContactRecord::Make("a", "b", "GUID-A");
  ASSERT_EQ(Add(original), 1);
  // Compares every column of the three tables, ids included, so a row that was replaced or doubled
  // would show.
  const auto snapshot = [&] {
    return std::vector<Rows>{Select("SELECT * FROM Contacts"), Select("SELECT * FROM Devices"),
                             Select("SELECT * FROM Contact_Devices")};
  };
  const std::vector<Rows> before = snapshot();

  for (const char* guid : {"GUID-A", ""}) {
    SCOPED_TRACE(guid);
    std::vector<std::string> fields = ReadBack(db_, "a", "b", guid);
    ASSERT_EQ(fields.size(), 19u);
    EXPECT_EQ(fields[0], "1");
    // The first of the 19 fields is the contact's id, which a record does not hold. The other 18
    // are a record in its own order and go back in unaltered.
    ContactRecord again(std::vector<std::string>(fields.begin() + 1, fields.end()));
    EXPECT_EQ(Add(again), 1);
    EXPECT_EQ(snapshot(), before);
  }
}

}  // namespace
}  // namespace tvx_test
