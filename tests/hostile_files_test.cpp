// Files that are damaged or made to mislead: a failed step, row ids that no
// int names, statements that never end.
#include <chrono>
#include <climits>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "contacts_record.h"
#include "db/CSqlStatement.h"
#include "item_record.h"
#include "support/store_test.h"
#include "tolvexstore.h"

namespace tvx_test {
namespace {

using Clock = std::chrono::steady_clock;

// Runs the exported calls against databases that misbehave and checks that each failure is
// reported as one, not as an empty answer or a usable id. The tests damage a page on disk, push
// row ids beyond the int range, or replace tables with endless views and triggers. Endless
// statements rely on a shortened time bound, which is shared state that outlives a test, so the
// teardown resets it. One further test checks that ordinary triggers and views keep working, and a
// last one checks the bound itself.
class HostileFileTest : public StoreTest {
 protected:
  // Zero brings back the default bound. Without this, tests that run later in the same process
  // would keep the 300 ms limit.
  void TearDown() override {
    tvx::SetStatementTimeBound(std::chrono::milliseconds(0));
    StoreTest::TearDown();
  }

  // XOR 0x5A over count bytes at offset of the root page of Items.
  void DamageItemsRootPage(int offset, int count) {
    const int page = std::stoi(Select("PRAGMA page_size")[0][0]);
    const int root =
        std::stoi(Select("SELECT rootpage FROM sqlite_master WHERE name = 'Items'")[0][0]);
    // Opening for both input and output without truncation keeps the rest of the database as it
    // is.
    std::fstream file(Utf8Path(db_), std::ios::in | std::ios::out | std::ios::binary);
    ASSERT_TRUE(file.is_open());
    // Root pages are numbered from 1, hence root - 1. The modulo lets a negative offset count back
    // from the page's end: with 4096-byte pages, -2 becomes 4094, while 8 stays 8.
    const std::streamoff at = static_cast<std::streamoff>(root - 1) * page + (offset + page) % page;
    std::vector<char> bytes(static_cast<std::size_t>(count));
    file.seekg(at);
    file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    for (char& b : bytes) b = static_cast<char>(b ^ 0x5A);
    // A file stream needs a seek between reading and writing, and the read has moved the position
    // past the bytes to be replaced.
    file.seekp(at);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(file.good());
  }
};

// The pointer to the one cell of the page, damaged: the cell's size no
// longer fits the page, which the engine sees when it reads the page, and
// the step fails.
TEST_F(HostileFileTest, AFailedStepIsNoEmptyAnswer) {
  ItemRecord item = Item("alice", "h1");
  ASSERT_EQ(Capture([&] { AddDirectory(db_.c_str(), item.get()); }).notices.size(), 0u);
  // With one row the root is a leaf page, whose header takes eight bytes, so the two bytes at
  // offset 8 are the first cell pointer.
  DamageItemsRootPage(8, 2);
  Buffer out;
  int r = -1;
  Capture([&] { r = ItemFromRecordID(out.data(), 1, db_.c_str(), 0); });
  EXPECT_EQ(r, 0);
  EXPECT_NE(out.str(), "14" HS "0" HS) << "a failed step read as no rows";
  // The engine's message in front of the zero-column answer, as for a file
  // that cannot be opened.
  EXPECT_EQ(out.str(), "database disk image is malformed0" HS "0");

  char owner[] = "alice";
  Capture([&] { r = ListItems(out.data(), owner, 0, 1, db_.c_str(), 0); });
  EXPECT_EQ(out.str(), "database disk image is malformed0" HS "0");
  char contact[] = "bob";
  Capture([&] {
    r = GetListForContact(out.data(), "root", owner, contact, "", 1, 20, db_.c_str(), 0);
  });
  EXPECT_EQ(out.str(), "database disk image is malformed") << "a total without its rows";
  // The hash is a new one, so the result cannot be the 0 of a duplicate. It must be -9, the code
  // for a failed insert, as the file itself still opens.
  ItemRecord again = Item("alice", "h2");
  Capture([&] { r = AddDirectory(db_.c_str(), again.get()); });
  EXPECT_EQ(r, -9);
}

// The next row id of a table, made to be the given one.
void NextIdIs(const std::string& db, const char* table, const char* id, long long next) {
  // An integer primary key continues from the largest id in the table. For a next id of 4294967296
  // this stores 4294967295, and the following insert gets the wanted id.
  Exec(db, std::string("INSERT INTO ") + table + " (" + id + ") VALUES (" +
               std::to_string(next - 1) + ")");
}

TEST_F(HostileFileTest, RowIdsNoIntNamesFailTheWrite) {
  // Cut to 32 bits, these ids would pass for ordinary results: 2^32 - 8 becomes -8, the code for a
  // file that cannot be opened, 2^32 and 2^40 become 0, the code for a duplicate, and 2^32 + 1
  // becomes 1, the id of carol's row.
  for (const long long next : {(1LL << 32) - 8, 1LL << 32, (1LL << 32) + 1, 1LL << 40}) {
    SCOPED_TRACE(next);
    const std::string db = NewDatabase("ids" + std::to_string(next) + ".db");
    tvx_test::Exec(db, "INSERT INTO Items (ID, TUserID, FileHash) VALUES (1, 'carol', 'first')");
    tvx_test::Exec(db, "INSERT INTO Groups (GroupID, TUserID, GroupName) VALUES (1, 'carol', 'first')");
    NextIdIs(db, "Items", "ID", next);
    NextIdIs(db, "Groups", "GroupID", next);

    ItemRecord item = Item("alice", "h-" + std::to_string(next));
    int r = 0;
    auto c = Capture([&] { r = AddDirectory(db.c_str(), item.get()); });
    EXPECT_EQ(r, -9);
    ASSERT_EQ(c.notices.size(), 1u);
    EXPECT_NE(c.notices[0].text.find("Last Error Was: the new row's id is beyond 2147483647"),
              std::string::npos)
        << c.notices[0].text;

    char owner[] = "alice";
    char name[] = "friends";
    char* group[] = {owner, name};
    c = Capture([&] { r = AddGroup(db.c_str(), group); });
    EXPECT_EQ(r, 0);
    EXPECT_EQ(c.notices.size(), 1u);
  }
}

TEST_F(HostileFileTest, AContactIdNoIntNamesIsNeverLinked) {
  // The id is 2^40, whose low 32 bits are zero. Bob is therefore found as an existing contact, but
  // his id cannot be passed on as an int, so no device row may be written for guid-1.
  Exec("INSERT INTO Contacts (ContactID, TolvexUserID, TolvexContactUserID) VALUES "
       "(1099511627776, 'alice', 'bob')");
  ContactRecord bob = ContactRecord::Make("alice", "bob", "guid-1");
  int r = -1;
  Capture([&] { r = AddContact(db_.c_str(), bob.get()); });
  EXPECT_EQ(r, 0);
  EXPECT_EQ(Select("SELECT COUNT(*) FROM Contact_Devices"), (Rows{{"0"}}));
  EXPECT_EQ(Select("SELECT COUNT(*) FROM Contacts"), (Rows{{"1"}})) << "a second bob was added";

  // A new contact whose id would be beyond INT_MAX is refused the same way.
  NextIdIs(db_, "Contacts", "ContactID", 1LL << 32);
  ContactRecord dave = ContactRecord::Make("alice", "dave", "guid-2");
  Capture([&] { r = AddContact(db_.c_str(), dave.get()); });
  EXPECT_EQ(r, 0);
  EXPECT_EQ(Select("SELECT COUNT(*) FROM Contact_Devices"), (Rows{{"0"}}));
}

// Every table of the file in full, to tell that a call left it as it was.
Rows Everything(const std::string& db) {
  Rows all;
  for (const auto& table :
       tvx_test::Select(db, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name")) {
    all.push_back({"table " + table[0]});
    for (auto& row : tvx_test::Select(db, "SELECT * FROM \"" + table[0] + "\" ORDER BY rowid")) {
      all.push_back(std::move(row));
    }
  }
  return all;
}

// What a void export answers here.
constexpr int kNoAnswer = INT_MIN;

// Each export that stores a row whose id it answers or links, on files where
// the next id is one no export may answer: past INT_MAX, past 32 bits, or 0.
// It answers its failure and leaves the file as it was, so a second call
// answers the same failure, not "duplicate".
TEST_F(HostileFileTest, ARefusedNewIdLeavesTheFileAsItWas) {
  const std::string file = Path("shared.txt");
  std::ofstream(Utf8Path(file)) << "shared";
  struct Writer {
    const char* name;
    const char* table;  // whose largest id is set, by a row of these values
    const char* seed;
    int failure;
    bool noticed;  // a library notice tells the refusal
    std::function<int(const char*)> call;
  };
  auto owner = [] { return std::string("alice"); };
  const Writer writers[] = {
      {"AddDirectory", "Items (ID, TUserID, FileHash)", "'carol', 'first'", -9, true,
       [](const char* db) { return AddDirectory(db, Item("alice", "new").get()); }},
      {"AddLink", "Items (ID, TUserID, FileHash)", "'carol', 'first'", -7, false,
       [&](const char* db) { return AddLink(db, Item("alice", "new", file).get()); }},
      {"AddGroup", "Groups (GroupID, TUserID, GroupName)", "'carol', 'first'", 0, true,
       [&](const char* db) {
         std::string user = owner(), name = "friends";
         char* group[] = {user.data(), name.data()};
         return AddGroup(db, group);
       }},
      {"SetPropertyValue", "AppProperties (PropertyID, Name, Value)", "'first', 'v'", 0, false,
       [](const char* db) { return SetPropertyValue("name", "value", db); }},
      {"AddContactToGroup", "GLICP (LinkID, TUserID, FK_Contact, FK_Group)", "'carol', 1, 1", -1,
       false, [&](const char* db) { return AddContactToGroup(owner().data(), 5, 6, db); }},
      {"AddItemToGroup", "GLICP (LinkID, TUserID, FK_Item, FK_Group)", "'carol', 1, 1", -2, false,
       [&](const char* db) { return AddItemToGroup(owner().data(), 5, 6, db); }},
      {"AddItemToContact", "GLICP (LinkID, TUserID, FK_Item, FK_Contact)", "'carol', 1, 1", -2,
       false, [&](const char* db) { return AddItemToContact(owner().data(), 5, 6, db); }},
      {"AddContact, its device", "Devices (DeviceID, DeviceGUID)", "'guid-old'", 0, false,
       [](const char* db) {
         return AddContact(db, ContactRecord::Make("alice", "bob", "guid-new").get());
       }},
      {"AddContact, the contact", "Contacts (ContactID, TolvexUserID, TolvexContactUserID)",
       "'carol', 'dave'", 0, false,
       [](const char* db) {
         return AddContact(db, ContactRecord::Make("alice", "bob", "").get());
       }},
      {"ModifyContact, its device", "Devices (DeviceID, DeviceGUID)", "'guid-old'", kNoAnswer,
       false,
       [](const char* db) {
         ModifyContact(1, db, ContactRecord::Make("alice", "bob", "guid-new").get());
         return kNoAnswer;
       }},
      {"ModifyContactUser, its device", "Devices (DeviceID, DeviceGUID)", "'guid-old'", kNoAnswer,
       false,
       [&](const char* db) {
         std::string user = "bob";
         ModifyContactUser(owner().data(), user.data(), db,
                           ContactRecord::Make("alice", "bob", "guid-new").get());
         return kNoAnswer;
       }},
  };
  for (const long long largest : {(1LL << 32) - 1, static_cast<long long>(INT_MAX), -1LL}) {
    for (const Writer& w : writers) {
      SCOPED_TRACE(std::string(w.name) + ", largest id " + std::to_string(largest));
      const std::string db =
          NewDatabase(std::to_string(&w - writers) + "_" + std::to_string(largest) + ".db");
      tvx_test::Exec(db, std::string("INSERT INTO ") + w.table + " VALUES (" +
                             std::to_string(largest) + ", " + w.seed + ")");
      const Rows before = Everything(db);
      for (const char* call : {"first call", "second call"}) {
        SCOPED_TRACE(call);
        int r = 1;
        auto c = Capture([&] { r = w.call(db.c_str()); });
        EXPECT_EQ(r, w.failure);
        EXPECT_EQ(Everything(db), before);
        EXPECT_EQ(c.notices.size(), w.noticed ? 1u : 0u);
        if (w.noticed && !c.notices.empty()) {
          const std::string why = largest + 1 < 1 ? "the new row's id is below 1"
                                                  : "the new row's id is beyond 2147483647";
          EXPECT_NE(c.notices[0].text.find("Last Error Was: " + why), std::string::npos)
              << c.notices[0].text;
        }
      }
    }
  }
}

// Stored ids of every size, as the contact writes look them up (device by
// GUID, contact by user ids, link by the pair) and as the item adders' check
// for a duplicate meets them. An id an int holds is found and used, 0 and
// negative ones included; one that no int holds fails the write before it
// writes anything. Never a second device, contact, link or item.
TEST_F(HostileFileTest, StoredIdsAreFoundAndUsedOrFailTheWrite) {
  for (const long long id : {-(1LL << 40), static_cast<long long>(INT_MIN), -3LL, -1LL, 0LL, 1LL,
                             static_cast<long long>(INT_MAX), 1LL << 31, 1LL << 40}) {
    const std::string v = std::to_string(id);
    const bool fits = id >= INT_MIN && id <= INT_MAX;
    ContactRecord record = ContactRecord::Make("alice", "bob", "guid-1", "2");
    ContactRecord noDevice = ContactRecord::Make("alice", "bob", "", "2");
    struct Call {
      const char* name;
      bool withDevice;
      bool adds;  // AddContact: answers the contact's id
      std::function<int(const char*)> run;
    } calls[] = {
        {"ModifyContact", true, false,
         [&](const char* db) {
           // The caller can name only a contact whose id fits; 1 names none.
           ModifyContact(fits ? static_cast<int>(id) : 1, db, record.get());
           return kNoAnswer;
         }},
        {"ModifyContactUser", true, false,
         [&](const char* db) {
           std::string owner = "alice", user = "bob";
           ModifyContactUser(owner.data(), user.data(), db, record.get());
           return kNoAnswer;
         }},
        {"AddContact", true, true, [&](const char* db) { return AddContact(db, record.get()); }},
        {"AddContact without a device", false, true,
         [&](const char* db) { return AddContact(db, noDevice.get()); }},
    };
    for (const Call& call : calls) {
      SCOPED_TRACE(std::string(call.name) + ", stored id " + v);
      const std::string db = NewDatabase(std::string(call.name) + v + ".db");
      tvx_test::Exec(db,
                     "INSERT INTO Contacts (ContactID, TolvexUserID, TolvexContactUserID) "
                     "VALUES (" +
                         v + ", 'alice', 'bob')");
      if (call.withDevice) {
        tvx_test::Exec(db, "INSERT INTO Devices (DeviceID, DeviceGUID) VALUES (" + v +
                               ", 'guid-1'); INSERT INTO Contact_Devices VALUES (" + v + ", " + v +
                               ", " + v + ")");
      }
      const Rows before = Everything(db);
      const Rows contactsBefore = StoredContacts(db);
      int r = 1;
      auto c = Capture([&] { r = call.run(db.c_str()); });
      EXPECT_TRUE(c.notices.empty());
      if (!fits) {
        EXPECT_EQ(Everything(db), before);
        EXPECT_EQ(r, call.adds ? 0 : kNoAnswer);
        continue;
      }
      // AddContact answers the contact's id, and 0 would read as its
      // failure: that contact alone is refused, before it is written.
      const bool refused = call.adds && id == 0;
      EXPECT_EQ(r, call.adds ? static_cast<int>(id) : kNoAnswer);
      EXPECT_EQ(StoredContacts(db), refused ? contactsBefore : Rows{record.ContactRow()});
      EXPECT_EQ(StoredDevices(db), call.withDevice ? Rows{record.DeviceRow()} : Rows{});
      EXPECT_EQ(StoredLinks(db), call.withDevice ? (Rows{{v, v}}) : Rows{});
    }

    SCOPED_TRACE("AddDirectory, stored id " + v);
    const std::string db = NewDatabase("item" + v + ".db");
    tvx_test::Exec(db,
                   "INSERT INTO Items (ID, TUserID, FileHash) VALUES (" + v + ", 'alice', 'h1')");
    const Rows before = Everything(db);
    int r = 1;
    auto c = Capture([&] { r = AddDirectory(db.c_str(), Item("alice", "h1").get()); });
    EXPECT_EQ(r, 0) << "a duplicate";
    EXPECT_TRUE(c.notices.empty());
    EXPECT_EQ(Everything(db), before);
  }
}

// Items that fail while they are read may hold the key: a link set of the
// same id or hash does not answer for them.
TEST_F(HostileFileTest, AFailedItemLookupIsNoLinkSet) {
  ItemRecord item = Item("alice", "h1");
  ASSERT_EQ(Capture([&] { AddDirectory(db_.c_str(), item.get()); }).notices.size(), 0u);
  Exec("INSERT INTO LinkSets (ID, LinkSetHash) VALUES (1, 'h1')");
  DamageItemsRootPage(8, 2);
  int byId = 0;
  int byHash = 0;
  auto c = Capture([&] {
    byId = WhatIsID(1, db_.c_str());
    byHash = WhatIs("h1", db_.c_str());
  });
  EXPECT_EQ(byId, TVX_CLASS_NONE);
  EXPECT_EQ(byHash, TVX_CLASS_NONE);
  EXPECT_EQ(c.out, "WhatIsID\n" + kStmtLines + kDbLines + "WhatIs\n" + kStmtLines + kDbLines)
      << "the link sets are not asked";
  EXPECT_TRUE(c.notices.empty());
}

// The bound in force here; each call must come back within it and a margin.
constexpr std::chrono::milliseconds kBound{300};
constexpr std::chrono::seconds kMargin{10};

TEST_F(HostileFileTest, AnEndlessViewFailsAtTheBound) {
  tvx::SetStatementTimeBound(kBound);
  // The two bodies fail in different places. With x = 0 the first step never returns, as x starts
  // at 1 and grows. Without the condition each step quickly yields a row, so a limit on single
  // steps would not end the listing.
  struct View {
    const char* label;
    const char* body;  // rows of c(x), an endless recursion
  } views[] = {
      {"no row ever", "FROM c WHERE x = 0"},
      {"rows without end", "FROM c"},
  };
  for (const View& v : views) {
    SCOPED_TRACE(v.label);
    const std::string db = NewDatabase(std::string(v.label) + ".db");
    // The view takes the table's name and supplies the columns the calls read, so the exported
    // functions meet the endless recursion through their ordinary queries.
    tvx_test::Exec(db, std::string("DROP TABLE Items; CREATE VIEW Items AS WITH RECURSIVE "
                         "c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) "
                         "SELECT x AS ID, 'alice' AS TUserID, '0' AS Security, "
                         "'/p' AS LocalPath, 'h' || x AS FileHash, 'n' AS DisplayName, "
                         "'0' AS IsDirectory, '' AS Comment ") +
                 v.body);
    Buffer out;
    char owner[] = "alice";
    char contact[] = "bob";
    const auto start = Clock::now();
    // Both results start at 1, so the zeros expected below must come from the calls.
    int listed = 1;
    int files = 1;
    Capture([&] {
      listed = ListItems(out.data(), owner, 0, 1, db.c_str(), 1);
      files = GetFileNumber(owner, db.c_str());
    });
    // Two calls ran since the start, and each may use up its own bound before it gives up.
    EXPECT_LT(Clock::now() - start, 2 * kBound + kMargin);
    EXPECT_EQ(listed, 0);
    EXPECT_EQ(out.str(), "interrupted0" HS "0");
    EXPECT_EQ(files, 0);
    const auto second = Clock::now();
    Capture([&] { GetListForContact(out.data(), "root", owner, contact, "", 1, 20, db.c_str(), 1); });
    EXPECT_LT(Clock::now() - second, 2 * kBound + kMargin);
    EXPECT_EQ(out.str(), "interrupted");
  }
}

TEST_F(HostileFileTest, ATriggerThatBurnsTimeFailsItsWrite) {
  tvx::SetStatementTimeBound(kBound);
  // The count runs over a recursion that yields no row and does not end. As the trigger is part of
  // the insert, the insert cannot finish either, and stopping it must undo the contact row, which
  // the last check confirms.
  Exec("CREATE TRIGGER Burn AFTER INSERT ON Contacts BEGIN "
       "SELECT count(*) FROM (WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) "
       "SELECT x FROM c WHERE x = 0); END");
  ContactRecord bob = ContactRecord::Make("alice", "bob", "");
  int r = -1;
  const auto start = Clock::now();
  auto c = Capture([&] { r = AddContact(db_.c_str(), bob.get()); });
  EXPECT_LT(Clock::now() - start, kBound + kMargin);
  EXPECT_EQ(r, 0);
  ASSERT_EQ(c.notices.size(), 1u);
  EXPECT_EQ(c.notices[0].text.rfind("SQLITE_ERROR ", 0), 0u) << c.notices[0].text;
  EXPECT_EQ(Select("SELECT COUNT(*) FROM Contacts"), (Rows{{"0"}}));
}

// A host's own schema: triggers that keep time stamps and a log through
// the engine's functions, and a view, all run as before under the engine's
// defences for files of unknown origin.
TEST_F(HostileFileTest, HostTriggersAndViewsStillRun) {
  Exec("CREATE TABLE ItemLog (ItemID INTEGER, Hash TEXT, At TEXT);"
       "CREATE TRIGGER ItemStamp AFTER INSERT ON Items BEGIN "
       "  UPDATE Items SET Created = strftime('%Y-%m-%dT%H:%M:%S', 'now') WHERE ID = NEW.ID;"
       "  INSERT INTO ItemLog VALUES (NEW.ID, lower(NEW.FileHash), datetime('now', 'localtime'));"
       "END;"
       "CREATE TRIGGER ContactStamp AFTER UPDATE OF DisplayName ON Contacts BEGIN "
       "  UPDATE Contacts SET LastVisitDateTime = julianday('now') WHERE ContactID = NEW.ContactID;"
       "END;"
       "CREATE VIEW RecentItems AS SELECT ID, upper(DisplayName) AS Name, "
       "  printf('%08d', ID) AS Code, random() AS R FROM Items;");
  ItemRecord item = Item("alice", "HashOne");
  int r = 0;
  auto c = Capture([&] { r = AddDirectory(db_.c_str(), item.get()); });
  EXPECT_EQ(r, 1);
  EXPECT_TRUE(c.notices.empty());
  // The time itself changes from run to run, so its length is compared: a date, one separator and
  // a time to the second make 10 + 1 + 8 = 19 characters.
  EXPECT_EQ(Select("SELECT ItemID, Hash, length(At) FROM ItemLog"), (Rows{{"1", "hashone", "19"}}));
  EXPECT_EQ(Select("SELECT length(Created) FROM Items"), (Rows{{"19"}}));

  ContactRecord bob = ContactRecord::Make("alice", "bob", "");
  Capture([&] { r = AddContact(db_.c_str(), bob.get()); });
  ASSERT_EQ(r, 1);
  // The stamp trigger fires on an update of DisplayName, the entry changed here.
  bob[1] = "Robert";
  c = Capture([&] { ModifyContact(1, db_.c_str(), bob.get()); });
  EXPECT_TRUE(c.notices.empty());
  // Present-day Julian day numbers lie above 2400000, and the cast makes the comparison numeric
  // however the column stores its value.
  EXPECT_EQ(Select("SELECT CAST(LastVisitDateTime AS REAL) > 2400000 FROM Contacts"),
            (Rows{{"1"}}));

  Buffer out;
  // This view reads another view, so one call runs printf and upper through two levels. Item 1
  // gives the code 00000001.
  tvx_test::Exec(db_, "DROP TABLE MimeTypes; CREATE VIEW MimeTypes AS SELECT Code AS FileType, "
                      "Name AS MimeType FROM RecentItems");
  Capture([&] { r = GetMimeTypes(out.data(), db_.c_str(), 0); });
  EXPECT_EQ(r, 0);
  EXPECT_EQ(out.str(), "2" HS "1" HS "00000001" FS "FILE.TXT");
}

TEST(StatementTimeBound, IsMinutesUnlessATestShortensIt) {
  EXPECT_EQ(tvx::StatementTimeBound(), tvx::kStatementTimeBound);
  EXPECT_GE(tvx::kStatementTimeBound, std::chrono::seconds(250));  // ten times 25 s
  tvx::SetStatementTimeBound(std::chrono::milliseconds(5));
  EXPECT_EQ(tvx::StatementTimeBound(), std::chrono::milliseconds(5));
  // There is no fixture teardown in this test, so it has to put the default back itself.
  tvx::SetStatementTimeBound(std::chrono::milliseconds(0));
  EXPECT_EQ(tvx::StatementTimeBound(), tvx::kStatementTimeBound);
}

}  // namespace
}  // namespace tvx_test
