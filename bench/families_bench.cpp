// Each family: the export, the floor and the baseline on one file of the
// reference schema (100 thousand items, a thousand owners: a page of 20 is
// full). Before timing, each read's export and baseline are run once and
// must give the same answer.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "baseline.h"
#include "families.h"
#include "generator.h"
#include "registry.h"
#include "support.h"
#include "tolvexstore.h"

namespace bench {
namespace {

constexpr FamilyTargets kSingleStatement{1.3, 1.05};
// The first figure is twice that of kSingleStatement, 2 x 1.3 = 2.6, for the listing, whose
// baseline opens a second connection for the count.
constexpr FamilyTargets kTwoConnections{2.6, 1.05};
constexpr FamilyTargets kWrite{0, 1.05};

// A caller's buffer of the export's limit.
struct Out {
  // Filled with zeros, so a call that writes nothing reads back as an empty string. str() stops at
  // the first null, which keeps leftover bytes behind the answer out of the comparison.
  std::vector<char> bytes = std::vector<char>(TVX_OUTPUT_LIMIT, '\0');
  char* data() { return bytes.data(); }
  std::string str() const { return bytes.data(); }
};

constexpr const char kSelectMimeTypes[] = "SELECT * FROM MimeTypes";
constexpr const char kSelectProperty[] = "SELECT Value FROM AppProperties WHERE Name = ?1";
constexpr const char kInsertProperty[] = "INSERT INTO AppProperties (Name, Value) VALUES (?1, ?2)";
// Twelve columns shared by the lookup by hash and the owner's page. Their order is the order of
// the fields in the result text, so moving one changes the answer that ExpectSame compares with
// the export's.
constexpr const char kSummary[] =
    "LocalPath, FileHash, DisplayName, NewFileHash, LastModified, Created, FileSize, Comment, "
    "ThumbNailSize, IsDirectory, ID, Security";
// LIKE ignores the case of ASCII letters and treats % and _ in the owner as wildcards, unlike the
// = used for the hash.
const std::string kSelectSummaryByHash =
    std::string("SELECT ") + kSummary + " FROM Items WHERE FileHash = ?1 AND TUserID LIKE ?2";
constexpr const char kKindByHash[] = "SELECT IsDirectory FROM Items WHERE FileHash = ?1";
constexpr const char kLinkSetByHash[] = "SELECT ID FROM LinkSets WHERE LinkSetHash = ?1";
// Items without a hash hold the text '(null)', not an SQL NULL, hence the comparison with a
// string. The page query carries the same condition; if the two differed, the total would no
// longer match the rows that can be paged through.
constexpr const char kCountOwned[] =
    "SELECT COUNT(ID) FROM Items WHERE TUserID = ?1 AND FileHash <> '(null)'";
const std::string kSelectOwnedPage =
    std::string("SELECT ") + kSummary +
    " FROM Items WHERE TUserID = ?1 AND FileHash <> '(null)'"
    " ORDER BY Security ASC, DisplayName ASC LIMIT ?2 OFFSET ?3";
constexpr const char kCountSameItem[] =
    "SELECT COUNT(*) FROM Items WHERE FileHash = ?1 AND TUserID = ?2";
// The duplicate check is part of the statement, so no other writer can slip in between the check
// and the insert. ?1 and ?4 are each used twice, which is why thirteen values are enough. When the
// item exists already, the statement completes without adding a row.
constexpr const char kInsertItem[] =
    "INSERT INTO Items (TUserID, Security, LocalPath, FileHash, DisplayName, IsDirectory, "
    "NewFileHash, LastModified, Created, FileSize, Comment, ThumbNail, ThumbNailSize) "
    "SELECT ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13 "
    "WHERE NOT EXISTS (SELECT 1 FROM Items WHERE FileHash = ?4 AND TUserID = ?1)";
constexpr const char kSelectDevice[] = "SELECT DeviceID FROM Devices WHERE DeviceGUID = ?1";
constexpr const char kInsertDevice[] =
    "INSERT INTO Devices (DeviceGUID, PrivateIP, PublicIP, Port, NetManagerIP, NetManagerPort, "
    "DeviceFriendlyName) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)";
constexpr const char kSelectContactByUsers[] =
    "SELECT ContactID FROM Contacts WHERE TolvexUserID = ?1 AND TolvexContactUserID = ?2";
constexpr const char kInsertContact[] =
    "INSERT INTO Contacts (TolvexUserID, DisplayName, TolvexContactUserID, TWSContactRecordID, "
    "EmailAddress, BlockNotification, ContactStatus, ContactPubKey, LastVisitDateTime, "
    "IsRegistered, IsOnline) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)";
constexpr const char kSelectLink[] =
    "SELECT ID FROM Contact_Devices WHERE FK_DeviceID = ?1 AND FK_ContactID = ?2";
constexpr const char kInsertLink[] =
    "INSERT INTO Contact_Devices (FK_DeviceID, FK_ContactID) VALUES (?1, ?2)";
// The two link conditions at the end tie each contact to its own devices; without them every
// matching contact would be paired with the device asked for. ?1 is the contact's user and ?2 the
// owner, the reverse of the order in which BaselineGetSingleContactUser takes them.
constexpr const char kSelectContactWithDevice[] =
    "SELECT Contacts.ContactID, Contacts.TolvexUserID, Contacts.DisplayName, "
    "Contacts.TolvexContactUserID, Contacts.TWSContactRecordID, Contacts.EmailAddress, "
    "Contacts.BlockNotification, Contacts.ContactStatus, Contacts.ContactPubKey, "
    "Devices.DeviceGUID, Devices.PublicIP, Devices.Port, Devices.NetManagerIP, "
    "Devices.NetManagerPort, Contacts.LastVisitDateTime, Contacts.IsRegistered, "
    "Contacts.IsOnline, Devices.PrivateIP, Devices.DeviceFriendlyName "
    "FROM Contacts, Devices, Contact_Devices WHERE Contacts.TolvexContactUserID LIKE ?1 "
    "AND Contacts.TolvexUserID LIKE ?2 AND Devices.DeviceGUID = ?3 "
    "AND Contacts.ContactID = Contact_Devices.FK_ContactID "
    "AND Devices.DeviceID = Contact_Devices.FK_DeviceID";
constexpr const char kInsertItemInGroup[] =
    "INSERT INTO GLICP (TUserID, FK_Item, FK_Group) VALUES (?1, ?2, ?3)";

}  // namespace

// ---- the baselines: the exports' statements, the plain way -----------------

int BaselineGetMimeTypes(char* out, const char* path) {
  return baseline::CopyOut(out, baseline::QueryText(path, kSelectMimeTypes, {}),
                           TVX_OUTPUT_LIMIT);
}

int BaselineGetPropertyValue(char* out, const char* name, const char* path) {
  // Every stored value of the name, run together.
  baseline::Connection db(path);
  // kInsertProperty adds rows and replaces none, so a name can have several: values "a" and "b"
  // come back as "ab", with no separator. A name with no row gives an empty string.
  sqlite3_stmt* st = baseline::Prepare(db.get(), kSelectProperty, {name});
  std::string values;
  while (sqlite3_step(st) == SQLITE_ROW) {
    const unsigned char* t = sqlite3_column_text(st, 0);
    values += t ? reinterpret_cast<const char*>(t) : "(null)";
  }
  sqlite3_finalize(st);
  return baseline::CopyOut(out, values, TVX_SHORT_OUTPUT_LIMIT);
}

int BaselineSetPropertyValue(const char* name, const char* value, const char* path) {
  baseline::Connection db(path);
  // The id must come from the connection that ran the insert, since SQLite keeps the last row id
  // per connection. 0 stands for a failed insert.
  return db.Run(kInsertProperty, {name, value}) ? db.LastInsertId() : 0;
}

int BaselineItemFromHash(char* out, const char* hash, const char* path, const char* owner) {
  return baseline::CopyOut(
      out,
      "Comment\x1c" + baseline::QueryText(path, kSelectSummaryByHash.c_str(), {hash, owner}),
      TVX_OUTPUT_LIMIT);
}

// Answers 0 or 1 from the item's IsDirectory, 2 for a link set and -1 for neither. SingleValue
// returns an empty string when no row matches, so an unknown item falls through to the second
// lookup. That lookup opens another connection, which makes a link set or a miss dearer than an
// item.
int BaselineWhatIs(const char* hash, const char* path) {
  const std::string kind = baseline::SingleValue(path, kKindByHash, {hash});
  if (kind == "0") return 0;
  if (kind == "1") return 1;
  return baseline::SingleValue(path, kLinkSetByHash, {hash}).empty() ? -1 : 2;
}

// The listing's connection is open while the count runs on a second one.
int BaselineGetListForContact(char* out, const char* owner, int firstRow, int rowLimit,
                              const char* path) {
  baseline::Connection db(path);
  const std::string total = baseline::SingleValue(path, kCountOwned, {owner});
  // firstRow counts from 1 and OFFSET from 0, hence the minus one: firstRow 21 with rowLimit 20
  // skips 20 rows and returns rows 21 to 40.
  sqlite3_stmt* st =
      baseline::Prepare(db.get(), kSelectOwnedPage.c_str(),
                        {owner, baseline::Value::Int(rowLimit), baseline::Value::Int(firstRow - 1)});
  int rows = 0;
  // The third field is the owner's total from the count query, not the number of rows on this
  // page; Body's row count is needed only to satisfy its signature. For owner 417 the header reads
  // root, 12, 100, each followed by 28.
  std::string page = "root\x1c" + std::to_string(sqlite3_column_count(st)) + "\x1c" + total +
                     "\x1c" + baseline::Body(st, false, &rows);
  sqlite3_finalize(st);
  return baseline::CopyOut(out, page, TVX_OUTPUT_LIMIT);
}

int BaselineAddLink(const char* path, char** item) {
  struct stat st {};
  // A missing path, a directory and a file that cannot be opened for reading all give -3, before
  // the database is touched. stat alone would not show whether the file is readable, so it is
  // opened and closed again.
  if (::stat(item[2], &st) != 0 || S_ISDIR(st.st_mode)) return -3;
  const int fd = ::open(item[2], O_RDONLY);
  if (fd < 0) return -3;
  ::close(fd);
  // The count comes back as text, "0" or more, and atoi turns it into a number. An item that its
  // owner already has returns 0 without opening the writing connection.
  if (std::atoi(baseline::SingleValue(path, kCountSameItem, {item[3], item[0]}).c_str()) > 0) {
    return 0;
  }
  baseline::Connection db(path);
  const bool done = db.Run(kInsertItem, {item[0], item[1], item[2], item[3], item[4], item[5],
                                         item[6], item[7], item[8], item[9], item[10], item[11],
                                         item[12]});
  // If the insert's own check finds a duplicate after all, this fresh connection has inserted
  // nothing and its last row id is 0, the same answer as the early return above.
  return done ? db.LastInsertId() : -7;
}

// New device and contact: the three lookups find nothing, so all insert.
int BaselineAddContact(const char* path, char** c) {
  // Stays open for the inserts while each RecordId lookup opens and closes a connection of its
  // own. No transaction is begun here, so each insert commits by itself and the next lookup can
  // see it.
  baseline::Connection db(path);
  int device = baseline::RecordId(path, kSelectDevice, {c[8]});
  if (device == 0) {
    // The record is not in the column order: the GUID is c[8], the public address and ports follow
    // in c[9] to c[12], and the private address and device name come last, in c[16] and c[17].
    if (!db.Run(kInsertDevice, {c[8], c[16], c[9], c[10], c[11], c[12], c[17]})) return 0;
    device = db.LastInsertId();
  }
  int contact = baseline::RecordId(path, kSelectContactByUsers, {c[0], c[2]});
  if (contact == 0) {
    // Skips c[8] to c[12], which belong to the device, and goes on with the visit time and the two
    // flags in c[13] to c[15].
    if (!db.Run(kInsertContact,
                {c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7], c[13], c[14], c[15]})) {
      return 0;
    }
    contact = db.LastInsertId();
  }
  // Named strings rather than temporaries, because Prepare binds the pointers without copying and
  // both the lookup and the insert use them.
  const std::string d = std::to_string(device), k = std::to_string(contact);
  if (baseline::RecordId(path, kSelectLink, {d.c_str(), k.c_str()}) == 0 &&
      !db.Run(kInsertLink, {d.c_str(), k.c_str()})) {
    return 0;
  }
  return contact;
}

int BaselineGetSingleContactUser(char* out, const char* owner, const char* user,
                                 const char* guid, const char* path) {
  baseline::Connection db(path);
  sqlite3_stmt* st = baseline::Prepare(db.get(), kSelectContactWithDevice, {user, owner, guid});
  // Here every row ends with 29, the last one too, so a single match reads 19, 28, 1, 28, the
  // fields, 29.
  const std::string text = baseline::ResultText(st, /*terminatedRows=*/true);
  sqlite3_finalize(st);
  return baseline::CopyOut(out, text, TVX_OUTPUT_LIMIT);
}

int BaselineAddItemToGroup(const char* owner, int item, int group, const char* path) {
  const std::string i = std::to_string(item), g = std::to_string(group);
  baseline::Connection db(path);
  // Returns the id of the new row, or -2 when the insert fails. The statement has no duplicate
  // check, unlike the one for items.
  return db.Run(kInsertItemInGroup, {owner, i.c_str(), g.c_str()}) ? db.LastInsertId() : -2;
}

// ---- writable arguments -----------------------------------------------------

Record::Record(std::vector<std::string> values) : values_(std::move(values)) {
  // Runs after the strings have reached their final place in values_. Short strings keep their
  // characters inside the string object, so copying a Record would leave pointers into the old
  // one; the deleted copy operations prevent that, and the functions below return it by
  // constructing it in place.
  for (std::string& v : values_) pointers_.push_back(v.data());
}

// Thirteen values in the order of kInsertItem's parameters. The "new-" prefix keeps the hash apart
// from generated items, and the serial at its end keeps it apart from other calls. Every item
// points at the same file.dat, which must exist because BaselineAddLink returns -3 otherwise.
Record NewItem(const std::string& dir, long serial) {
  const std::string name = "bench" + std::to_string(serial);
  return Record({OwnerId(static_cast<int>(serial % kOwners)), "0", dir + "/file.dat",
                 "new-" + ItemHash(static_cast<int>(serial)) + "-" + std::to_string(serial), name,
                 "0", "", "2026-01-01 12:00:00", "2026-01-01 12:00:00", "1234", "", "", "0"});
}

// Eighteen values in the order that BaselineAddContact reads. The serial is in the contact's user
// and in the device GUID, and the GUID starts differently from those of DeviceGuid, so lookups
// find neither generated rows nor earlier calls.
Record NewContact(long serial) {
  const std::string n = std::to_string(serial);
  return Record({OwnerId(static_cast<int>(serial % kOwners)), "New " + n, "newcontact" + n,
                 "ws" + n, "newcontact" + n + "@example.org", "0", "active", "key" + n,
                 "7d0a0000-0000-4000-8000-" + n, "203.0.113.9", "4040", "198.51.100.1", "4041",
                 "2026-01-01 12:00:00", "1", "0", "10.0.0.9", "bench device"});
}

std::string BenchFile(const std::string& dir) {
  const std::string path = dir + "/file.dat";
  // Rewrites the one-byte file on each call, so calling it again does no harm. The path is
  // returned even when the file could not be opened.
  if (FILE* f = std::fopen(path.c_str(), "w")) {
    std::fputs("x", f);
    std::fclose(f);
  }
  return path;
}

// ---- registration -----------------------------------------------------------

void RegisterFamilies() {
  // Static because the registered lambdas outlive this function: path and wpath point into these
  // strings, and the ids below are used without being captured. Reads and writes get separate
  // copies, so rows added by the write families cannot change what the read families find.
  static const std::string reads = WorkingCopy(kFamilyItems, "families");
  static const std::string writes = WorkingCopy(kFamilyItems, "families-writes");
  static const std::string dir = DataDir();
  BenchFile(dir);
  const char* path = reads.c_str();
  const char* wpath = writes.c_str();
  const auto floor = [path] { baseline::Floor(path); };
  const auto wfloor = [wpath] { baseline::Floor(wpath); };

  static const std::string owner = OwnerId(417);
  // Item, contact and device all belong to owner 417, as generated rows go round the thousand
  // owners: 12417 and 4417 both leave 417. The item has a real hash, since 12417 % 50 is 17 and
  // not 49.
  static const std::string hash = ItemHash(12417);
  static const std::string user = ContactUserId(4417);
  static const std::string guid = DeviceGuid(4417);

  {
    Out a, b;
    GetMimeTypes(a.data(), path, 0);
    BaselineGetMimeTypes(b.data(), path);
    ExpectSame("GetMimeTypes", a.str(), b.str());
    // Each lambda takes its own copy of the buffer by value, because a and b end with this block.
    // mutable is needed to write into that copy. The buffer is thus allocated once, outside the
    // timed call.
    RegisterFamily("GetMimeTypes", kSingleStatement, floor,
                   [path, b]() mutable { BaselineGetMimeTypes(b.data(), path); },
                   [path, a]() mutable { GetMimeTypes(a.data(), path, 0); });
  }
  {
    Out a, b;
    GetPropertyValue(a.data(), "setting17", path);
    BaselineGetPropertyValue(b.data(), "setting17", path);
    ExpectSame("GetPropertyValue", a.str(), b.str());
    RegisterFamily(
        "GetPropertyValue", kSingleStatement, floor,
        [path, b]() mutable { BaselineGetPropertyValue(b.data(), "setting17", path); },
        [path, a]() mutable { GetPropertyValue(a.data(), "setting17", path); });
  }
  {
    Out a, b;
    // The export takes the owner as a writable char*, so it gets a copy and the shared static
    // string stays unchanged for the other families.
    std::string o = owner;
    ItemFromHash(a.data(), hash.c_str(), path, o.data(), 0);
    BaselineItemFromHash(b.data(), hash.c_str(), path, owner.c_str());
    ExpectSame("ItemFromHash", a.str(), b.str());
    RegisterFamily(
        "ItemFromHash", kSingleStatement, floor,
        [path, b]() mutable { BaselineItemFromHash(b.data(), hash.c_str(), path, owner.c_str()); },
        [path, a, o]() mutable { ItemFromHash(a.data(), hash.c_str(), path, o.data(), 0); });
  }
  {
    // Item 12417 is no directory, as 12417 % 10 is not 0, so the baseline answers 0 from its first
    // query and never reaches the link sets. That fits the single-statement target.
    ExpectSame("WhatIs", std::to_string(WhatIs(hash.c_str(), path)),
               std::to_string(BaselineWhatIs(hash.c_str(), path)));
    RegisterFamily(
        "WhatIs", kSingleStatement, floor, [path] { BaselineWhatIs(hash.c_str(), path); },
        [path] { WhatIs(hash.c_str(), path); });
  }
  {
    Out a, b;
    std::string o = owner, c = user;
    // Owner 417 has 100 items, all with a hash, so rows 21 to 40 exist and the page is full.
    GetListForContact(a.data(), "root", o.data(), c.data(), "", 21, 20, path, 0);
    BaselineGetListForContact(b.data(), owner.c_str(), 21, 20, path);
    ExpectSame("GetListForContact", a.str(), b.str());
    RegisterFamily(
        "GetListForContact page of 20", kTwoConnections, floor,
        [path, b]() mutable { BaselineGetListForContact(b.data(), owner.c_str(), 21, 20, path); },
        [path, a, o, c]() mutable {
          GetListForContact(a.data(), "root", o.data(), c.data(), "", 21, 20, path, 0);
        });
  }
  {
    Out a, b;
    std::string o = owner, u = user;
    GetSingleContactUser(a.data(), o.data(), u.data(), guid.c_str(), path, 0);
    // Contact 4417 is linked to device 4417 by the generator, so the join finds a row; a GUID with
    // another number would compare two empty answers.
    BaselineGetSingleContactUser(b.data(), owner.c_str(), user.c_str(), guid.c_str(), path);
    ExpectSame("GetSingleContactUser", a.str(), b.str());
    RegisterFamily(
        "GetSingleContactUser", kSingleStatement, floor,
        [path, b]() mutable {
          BaselineGetSingleContactUser(b.data(), owner.c_str(), user.c_str(), guid.c_str(), path);
        },
        [path, a, o, u]() mutable {
          GetSingleContactUser(a.data(), o.data(), u.data(), guid.c_str(), path, 0);
        });
  }
  // The writes add a new row on every call: new hashes, GUIDs, contacts.
  static long serial = 0;
  // Baseline and export draw from one counter. With a counter each, the second to run would meet
  // the other's rows and time the duplicate path instead of an insert.
  RegisterFamily(
      "AddLink", kWrite, wfloor,
      [wpath] {
        Record r = NewItem(dir, ++serial);
        BaselineAddLink(wpath, r.get());
      },
      [wpath] {
        Record r = NewItem(dir, ++serial);
        AddLink(wpath, r.get());
      });
  RegisterFamily(
      "AddContact with a device", kWrite, wfloor,
      [wpath] {
        Record r = NewContact(++serial);
        BaselineAddContact(wpath, r.get());
      },
      [wpath] {
        Record r = NewContact(++serial);
        AddContact(wpath, r.get());
      });
  // Owner, item and group stay the same from call to call, so no serial is needed. The export's
  // writable copy of the owner is made inside the timed call.
  RegisterFamily(
      "AddItemToGroup", kWrite, wfloor,
      [wpath] { BaselineAddItemToGroup(owner.c_str(), 12417, 417, wpath); },
      [wpath] {
        std::string o = owner;
        AddItemToGroup(o.data(), 12417, 417, wpath);
      });
  RegisterFamily(
      "SetPropertyValue", kWrite, wfloor,
      [wpath] { BaselineSetPropertyValue("bench", "a value", wpath); },
      [wpath] { SetPropertyValue("bench", "a value", wpath); });
}

}  // namespace bench
