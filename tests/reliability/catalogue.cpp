/*
 * Describes exported library calls as data and runs them against a seeded database. BuildCatalogue
 * makes an entry for a call when its TVX_HAS_ macro is defined; Catalogue keeps the list.
 * SeedDatabase creates the rows, file and folder that the entries' default arguments refer to,
 * MakeCall turns an entry into concrete arguments for one database, and Run executes it with
 * standard output silenced and notices counted. Documented then judges the result, while ReadBack
 * with Expected, DumpTables and IntegrityCheck show what reached the database. Entries and seed
 * rows depend on each other, so an id or name changed in one must change in the other.
 */
#include "reliability/catalogue.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <mutex>
#include <stdexcept>

#include "platform/platform.h"
#include "reliability/base64.h"
#include "reliability/built_exports.h"
#include "support/store_test.h"
#include "tolvexstore.h"

// Each entry names only the fields its export needs; the rest keep their
// defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace tvx_test::rel {
namespace {

using Check = std::function<bool(int, const Call&)>;

// The values are copied into a vector that the lambda owns, because the array behind an
// initializer_list is gone once the full expression ends, while the check lives as long as the
// catalogue.
Check Is(std::initializer_list<int> values) {
  std::vector<int> v(values);
  return [v](int r, const Call&) { return std::find(v.begin(), v.end(), r) != v.end(); };
}

// A new record id, or one of the failure values.
Check IdOr(std::initializer_list<int> failures) {
  // Failures may include 0 and negative codes; a positive result passes without being looked up.
  // IdOr({0, -8}) accepts 17, 0 and -8 but rejects -3.
  std::vector<int> v(failures);
  return [v](int r, const Call&) {
    return r > 0 || std::find(v.begin(), v.end(), r) != v.end();
  };
}

// The record id that was passed (success), or 0 (failure).
bool EchoOrZero(int r, const Call& c) { return r == c.ints[0] || r == 0; }
// Stricter than EchoOrZero, which also accepts a failed call: here 0 does not count, even if 0 was
// the id passed. Both read ints[0], so they suit only entries that have at least one integer
// argument.
bool Echoed(int r, const Call& c) { return r == c.ints[0] && r != 0; }

// Marked maybe_unused, like several helpers here, because the entries that use it may all be
// compiled out by their TVX_HAS_ macros.
[[maybe_unused]] bool Positive(int r, const Call&) { return r > 0; }
[[maybe_unused]] bool NonNegative(int r, const Call&) { return r >= 0; }

// Item record, in the order of the field-order table; the stored columns
// are read back by the new (or given) ID.
[[maybe_unused]] std::vector<TextArg> ItemRecord(const char* hash, std::size_t stored) {
  // kNames, kReads and fallbacks are parallel arrays of 13, matched by index. An entry inserted in
  // one must be inserted at the same place in the others, and the overrides by position in
  // BuildCatalogue (texts[2], texts[5]) must follow.
  static const char* const kNames[] = {"TUserID",     "Security",     "LocalPath", "FileHash",
                                       "DisplayName", "IsDirectory",  "NewFileHash",
                                       "LastModified", "Created",     "FileSize",  "Comment",
                                       "ThumbNail",   "ThumbNailSize"};
  static const char* const kReads[] = {
      "SELECT TUserID FROM Items WHERE ID = ?1",      "SELECT Security FROM Items WHERE ID = ?1",
      "SELECT LocalPath FROM Items WHERE ID = ?1",    "SELECT FileHash FROM Items WHERE ID = ?1",
      "SELECT DisplayName FROM Items WHERE ID = ?1",  "SELECT IsDirectory FROM Items WHERE ID = ?1",
      "SELECT NewFileHash FROM Items WHERE ID = ?1",  "SELECT LastModified FROM Items WHERE ID = ?1",
      "SELECT Created FROM Items WHERE ID = ?1",      "SELECT FileSize FROM Items WHERE ID = ?1",
      "SELECT Comment FROM Items WHERE ID = ?1",      "SELECT ThumbNail FROM Items WHERE ID = ?1",
      "SELECT ThumbNailSize FROM Items WHERE ID = ?1"};
  // Not static, unlike the two tables above, because the hash differs from caller to caller.
  // "@FILE" is a placeholder that MakeCall replaces with the path of the seeded file.
  const std::string fallbacks[] = {"Alice", "1",          "@FILE",      hash,  "new.txt",
                                   "0",     "nh",         "2024-01-02", "2024-01-01",
                                   "12",    "a comment",  "",           "0"};
  std::vector<TextArg> args;
  // All 13 fields are passed to the export whatever the value of stored; it only limits which ones
  // get a query to read them back. With stored = 11, ThumbNail and ThumbNailSize (k = 11 and 12)
  // get a null query.
  for (std::size_t k = 0; k < 13; ++k) {
    args.push_back({kNames[k], fallbacks[k], k == 0 ? Stored::kUserId : Stored::kAsPassed,
                    k < stored ? kReads[k] : nullptr});
  }
  return args;
}

// A contact may have several device links; the highest link ID is taken as the current one. ?1 is
// the contact's id, so these queries use the same key as those on Contacts.
constexpr const char kDeviceOfContact[] =
    " FROM Devices d JOIN Contact_Devices l ON l.FK_DeviceID = d.DeviceID"
    " WHERE l.FK_ContactID = ?1 ORDER BY l.ID DESC LIMIT 1";

// Contact record: entries 0-7 and 13-15 are the contact, 8-12, 16 and 17
// the device, read back through the contact's newest link. The device is
// only stored for a GUID of at least guidFrom characters.
[[maybe_unused]] std::vector<TextArg> ContactRecord(const char* contactUser, const char* guid,
                                   std::size_t guidFrom, int offset = 0) {
  // A null fallback marks the two values that come from the parameters: the contact user at index
  // 2 and the device GUID at index 8.
  struct Entry {
    const char* column;
    bool device;
    const char* fallback;
  };
  static const Entry kEntries[] = {
      {"TolvexUserID", false, "Alice"},        {"DisplayName", false, "Carol"},
      {"TolvexContactUserID", false, nullptr}, {"TWSContactRecordID", false, "tws2"},
      {"EmailAddress", false, "carol@example.org"}, {"BlockNotification", false, "0"},
      {"ContactStatus", false, "away"},        {"ContactPubKey", false, "pk"},
      {"DeviceGUID", true, nullptr},           {"PublicIP", true, "198.51.100.7"},
      {"Port", true, "5000"},                  {"NetManagerIP", true, "198.51.100.8"},
      {"NetManagerPort", true, "5001"},        {"LastVisitDateTime", false, "2024-02-02"},
      {"IsRegistered", false, "1"},            {"IsOnline", false, "0"},
      {"PrivateIP", true, "10.1.1.1"},         {"DeviceFriendlyName", true, "phone"}};
  static std::vector<std::string> reads;  // kept alive: TextArg holds the pointers
  // Filled once, in full, before any c_str() is taken below: growing the vector later could move
  // the strings and leave earlier TextArg pointers dangling. The fill has no lock of its own; it
  // is reached through BuildCatalogue, which Catalogue runs once under the initialization of a
  // static.
  if (reads.empty()) {
    for (const Entry& e : kEntries) {
      reads.push_back(e.device ? std::string("SELECT d.") + e.column + kDeviceOfContact
                               : std::string("SELECT ") + e.column +
                                     " FROM Contacts WHERE ContactID = ?1");
    }
  }
  std::vector<TextArg> args;
  for (std::size_t k = 0; k < 18; ++k) {
    const Entry& e = kEntries[k];
    // The two special indices are tested first because their table fallback is null, and a
    // std::string must not be built from a null pointer.
    std::string fallback = k == 2 ? contactUser : k == 8 ? guid : e.fallback;
    TextArg arg{e.column, fallback, (k == 0 || k == 2) ? Stored::kUserId : Stored::kAsPassed,
                reads[k].c_str()};
    // The device's values only reach the database with a usable GUID.
    if (e.device) {
      arg.storedFrom = guidFrom;
      // The gate is the position of DeviceGUID in the entry's whole text list, not in this record.
      // ModifyContactUser puts two arguments in front and passes offset 2, so its gate is 10
      // instead of 8.
      arg.gate = offset + 8;
    }
    args.push_back(arg);
  }
  return args;
}

// Pointers to entries first..first+count of the call's strings.
[[maybe_unused]] std::vector<char*> Record(Call& c, std::size_t first, std::size_t count) {
  // The pointers refer to strings held by the call, so the call's texts must not change while the
  // record is in use. Callers keep the returned vector in a local, which keeps the pointer array
  // alive until the export returns.
  std::vector<char*> record;
  for (std::size_t k = 0; k < count; ++k) record.push_back(c.t(first + k));
  return record;
}

// Runs statements with ?1 bound to a padding text of the given length.
Grow GrowBy(const char* sql) {
  // Captures the pointer, not the text. The SQL must therefore outlive the catalogue: a string
  // literal or a static array, not the c_str() of a local string.
  return [sql](const std::string& db, std::size_t pad) {
    sqlite3* h = nullptr;
    sqlite3_open(db.c_str(), &h);
    const std::string padding(pad, 'x');
    const char* tail = sql;
    // sqlite3_prepare_v2 compiles one statement and moves tail to the text after it, so the loop
    // runs a list of statements in order. It stops at the end of the text, at a statement that
    // does not compile, or when only blanks or a comment remain, for which st is null.
    while (tail != nullptr && *tail != '\0') {
      sqlite3_stmt* st = nullptr;
      if (sqlite3_prepare_v2(h, tail, -1, &st, &tail) != SQLITE_OK) break;
      if (st == nullptr) break;
      // Statements without a parameter are run as they are, so a DELETE can prepare the ground for
      // the UPDATE that takes the padding. SQLITE_TRANSIENT makes SQLite keep its own copy of the
      // text.
      if (sqlite3_bind_parameter_count(st) > 0) {
        sqlite3_bind_text(st, 1, padding.c_str(), -1, SQLITE_TRANSIENT);
      }
      sqlite3_step(st);
      sqlite3_finalize(st);
    }
    sqlite3_close(h);
  };
}

// GetRecsUser answers record ids only: more of the owner's contacts make it
// longer, each by a separator and its id's digits.
[[maybe_unused]] void GrowRecords(const std::string& db, std::size_t pad) {
  std::string sql = "BEGIN;";
  // The first number with eight digits. Counting up from it keeps the width at 8 digits, hence 9
  // bytes with the separator, and keeps the ids distinct.
  long long next = 10000000;
  // Stops below 2, since one separator and one digit are the least a contact can add: a pad of 0
  // or 1 inserts nothing. For pad 20 the steps are 9, 9 and 2, giving ids 10000000, 10000001 and
  // 7.
  while (pad >= 2) {
    // Ids of 1 to 8 digits add 2 to 9 bytes; leave no single byte over.
    std::size_t add = pad >= 11 ? 9 : (pad <= 9 ? pad : pad - 2);
    // Shorter ids are built as a power of ten plus 7. For pad 10, add is 8: the loop multiplies
    // six times to 1000000 and the id is 1000007, seven digits; the 2 bytes left then give id 7. A
    // short width comes up at most once in a run, so INSERT OR IGNORE does not drop one of these
    // ids in favour of another.
    long long id = add == 9 ? next++ : 0;
    if (add < 9) {
      id = 1;
      for (std::size_t d = 1; d < add - 1; ++d) id *= 10;
      id += 7;  // clear of the seeded id 1
      if (add == 2) id = 7;
    }
    sql += "INSERT OR IGNORE INTO Contacts (ContactID, TolvexUserID) VALUES (" +
           std::to_string(id) + ", 'alice');";
    pad -= add;
  }
  sql += "COMMIT;";
  tvx_test::Exec(db, sql);
}

// Only ever counts up; Quietly takes the difference around a call instead of resetting it.
thread_local int t_notices = 0;

void CountNotice(tvx::platform::NoticeStyle, const std::string&, const std::string&) {
  ++t_notices;
}

// The braces fill Export by position: name, text arguments, integer arguments, result limit,
// output behaviour, family, the call and the check of its result. Further fields, such as grow,
// writes or wrote, are set by name afterwards. Inside the lambdas c.t(k) and c.ints[k] count in
// the order of those two argument lists, so reordering a list means changing its lambda too.
std::vector<Export> BuildCatalogue() {
  std::vector<Export> all;
  auto add = [&all](Export e) { all.push_back(std::move(e)); };

#if defined(TVX_HAS_FreeLibraryMem)
  add({"FreeLibraryMem", {}, {}, 0, Out::kNone, Family::kAny,
       [](Call&) {
         // The export returns nothing, so the lambda answers 0 and the check accepts just that.
         // What such an entry tests is that the call comes back at all, here with null and with a
         // block from malloc.
         FreeLibraryMem(nullptr);
         FreeLibraryMem(std::malloc(16));
         return 0;
       },
       Is({0})});
#endif
#if defined(TVX_HAS_TestEmbeddedDB)
  add({"TestEmbeddedDB", {}, {}, 0, Out::kNone, Family::kAny,
       [](Call&) {
         TestEmbeddedDB();
         return 0;
       },
       Is({0})});
#endif
#if defined(TVX_HAS_SetNoticeHandler)
  // Touches no file; the tests' sink comes before any handler.
  add({"SetNoticeHandler", {}, {}, 0, Out::kNone, Family::kAny,
       [](Call&) {
         SetNoticeHandler([](int, const char*, const char*, void*) {}, nullptr);
         SetNoticeHandler(nullptr, nullptr);
         return 0;
       },
       Is({0})});
#endif
#if defined(TVX_HAS_VerifyLocalDBSchema)
  add({"VerifyLocalDBSchema", {}, {}, 0, Out::kNone, Family::kAny,
       [](Call& c) { return VerifyLocalDBSchema(c.db.c_str()); }, Is({0, 1})});
#endif
#if defined(TVX_HAS_Test)
  {
    Export e{"Test", {}, {}, 0, Out::kNone, Family::kAny,
             [](Call&) {
               Test();
               return 0;
             },
             Is({0})};
    e.writes = {"Contacts"};
    // Test takes no database path, so Run first moves into the call's directory, where
    // SeedDatabase has put the database.
    e.usesCwd = true;
    add(e);
  }
#endif

  // ---- items --------------------------------------------------------------
#if defined(TVX_HAS_ItemFromRecordID)
  {
    // The integer argument 1 is the id of the seeded item. The seed gives its main rows id 1,
    // which is why that number recurs in the entries and in the WHERE clauses of their grow
    // statements.
    Export e{"ItemFromRecordID", {}, {1}, 10000, Out::kEmptied, Family::kResultText,
             [](Call& c) { return ItemFromRecordID(c.out, c.ints[0], c.db.c_str(), c.flag); },
             Is({0})};
    e.grow = GrowBy("UPDATE Items SET Comment = ?1 WHERE ID = 1");
    add(e);
  }
#endif
#if defined(TVX_HAS_ItemFromHash)
  {
    // The owner is passed as "Alice" while the seed stores "alice", so the seeded row is found
    // only if the lookup bridges the difference in case. Several entries below mix case in the
    // same way.
    Export e{"ItemFromHash", {{"fileHash", "h1"}, {"ownerUserId", "Alice"}}, {}, 10000,
             Out::kEmptied, Family::kAny,
             [](Call& c) { return ItemFromHash(c.out, c.t(0), c.db.c_str(), c.t(1), c.flag); },
             Is({0})};
    e.grow = GrowBy("UPDATE Items SET Comment = ?1 WHERE ID = 1");
    add(e);
  }
#endif
#if defined(TVX_HAS_PathFromHash)
  {
    Export e{"PathFromHash", {{"fileHash", "h1"}, {"ownerUserId", "alice"}}, {}, 500,
             Out::kEmptied, Family::kSingleValue,
             [](Call& c) { return PathFromHash(c.out, c.t(0), c.db.c_str(), c.t(1), c.flag); },
             Is({0})};
    // The path itself is padded here, not the comment, because it is the value this export answers
    // with.
    e.grow = GrowBy("UPDATE Items SET LocalPath = ?1 WHERE ID = 1");
    add(e);
  }
#endif
#if defined(TVX_HAS_CommentFromHash)
  {
    Export e{"CommentFromHash", {{"fileHash", "h1"}}, {}, 10000, Out::kEmptied,
             Family::kResultText,
             [](Call& c) { return CommentFromHash(c.out, c.t(0), c.db.c_str(), c.flag); },
             Is({0})};
    e.grow = GrowBy("UPDATE Items SET Comment = ?1 WHERE ID = 1");
    add(e);
  }
#endif
#if defined(TVX_HAS_WhatIsID)
  add({"WhatIsID", {}, {1}, 0, Out::kNone, Family::kAny,
       [](Call& c) { return WhatIsID(c.ints[0], c.db.c_str()); }, Is({-1, 0, 1, 2})});
#endif
#if defined(TVX_HAS_WhatIs)
  add({"WhatIs", {{"hash", "h1"}}, {}, 0, Out::kNone, Family::kAny,
       [](Call& c) { return WhatIs(c.t(0), c.db.c_str()); }, Is({-1, 0, 1, 2})});
#endif
  using Listing = int (*)(char*, const char*, char*, char*, const char*, int, int, const char*,
                          int);
  // The listing exports share one signature, so a single lambda builds their entries and only the
  // name, function and grow statement vary. The cast to void below it avoids an unused-variable
  // warning when none of them is built in.
  auto listing = [&add](const char* name, Listing fn, const char* growSql) {
    Export e{name,
             {{"linkSetName", "root"},
              {"ownerUserId", "Alice"},
              {"contactUserId", "Bob"},
              {"orderFragment", "DisplayName DESC"}},
             {1, -1},
             10000,
             Out::kEmptied,
             Family::kAny,
             [fn](Call& c) {
               return fn(c.out, c.t(0), c.t(1), c.t(2), c.t(3), c.ints[0], c.ints[1],
                         c.db.c_str(), c.flag);
             },
             Is({0, -1})};
    e.grow = GrowBy(growSql);
    add(e);
  };
  (void)listing;
#if defined(TVX_HAS_GetListForContact)
  listing("GetListForContact", GetListForContact, "UPDATE Items SET Comment = ?1 WHERE ID = 1");
#endif
#if defined(TVX_HAS_GetListForContactPublic)
  listing("GetListForContactPublic", GetListForContactPublic,
          "UPDATE Items SET Comment = ?1 WHERE ID = 1");
#endif
#if defined(TVX_HAS_GetListForContactSecure)
  // The seeded item has Security '1'. This statement changes it to '2' in the same update that
  // lengthens the comment, which the other listings' statements do not do.
  listing("GetListForContactSecure", GetListForContactSecure,
          "UPDATE Items SET Comment = ?1, Security = '2' WHERE ID = 1");
#endif
#if defined(TVX_HAS_GetListForContactWithFilter)
  listing("GetListForContactWithFilter", GetListForContactWithFilter,
          "UPDATE Items SET Comment = ?1 WHERE ID = 1");
#endif
#if defined(TVX_HAS_AddDirectory)
  {
    Export e{"AddDirectory", ItemRecord("h-dir", 13), {}, 0, Out::kNone, Family::kAny,
             [](Call& c) {
               auto item = Record(c, 0, 13);
               return AddDirectory(c.db.c_str(), item.data());
             },
             IdOr({0, -8, -9})};
    // Turns the file record into a directory record: LocalPath becomes the seeded folder and
    // IsDirectory becomes "1". The indices are those of the field order in ItemRecord.
    e.texts[2].fallback = "@DIR";
    e.texts[5].fallback = "1";
    // A positive result is the new row's id: it shows that a row was written, and it is also the
    // key with which the read-back queries find that row.
    e.wrote = Positive;
    e.keyIsResult = true;
    e.writes = {"Items"};
    add(e);
  }
#endif
#if defined(TVX_HAS_AddLink)
  {
    Export e{"AddLink", ItemRecord("h-file", 13), {}, 0, Out::kNone, Family::kAny,
             [](Call& c) {
               auto item = Record(c, 0, 13);
               return AddLink(c.db.c_str(), item.data());
             },
             IdOr({0, -3, -6, -7, -8, -9})};
    e.texts[2].mayRefuse = true;
    e.wrote = Positive;
    e.keyIsResult = true;
    e.writes = {"Items"};
    add(e);
  }
#endif
#if defined(TVX_HAS_ModifyLink)
  {
    // The item is named by its existing id, so the queries read row 1 back instead of a row named
    // by the result. Only the first 11 fields get a query, but the record passed still has all 13.
    Export e{"ModifyLink", ItemRecord("h1", 11), {1}, 0, Out::kNone, Family::kAny,
             [](Call& c) {
               auto item = Record(c, 0, 13);
               return ModifyLink(c.ints[0], c.db.c_str(), item.data());
             },
             EchoOrZero};
    // The check accepts 0 as a documented failure, but only a returned id counts as a completed
    // write.
    e.wrote = Echoed;
    e.writes = {"Items"};
    add(e);
  }
#endif
#if defined(TVX_HAS_DeleteItem)
  {
    Export e{"DeleteItem", {}, {1}, 0, Out::kNone, Family::kAny,
             [](Call& c) {
               DeleteItem(c.ints[0], c.db.c_str());
               return 0;
             },
             Is({0})};
    e.writes = {"Items"};
    add(e);
  }
#endif
#if defined(TVX_HAS_SetThumbNail)
  {
    // The hex escape in the image text ends at the space after it. A hexadecimal digit in that
    // place would be read as part of the escape. The expected column value is the Base64 form of
    // these bytes, as Expected computes it.
    Export e{"SetThumbNail",
             {{"image", "PNG\x89 image", Stored::kBase64,
               "SELECT ThumbNail FROM Items WHERE ID = ?1"}},
             {1}, 0, Out::kNone, Family::kAny,
             [](Call& c) {
               // The length is taken from the text of this call, so it stays right when the
               // argument is replaced. strlen stops at the first zero byte, which is also where
               // Expected cuts the value.
               SetThumbNail(c.db.c_str(), c.ints[0], c.t(0),
                            static_cast<int>(std::strlen(c.t(0))));
               return 0;
             },
             Is({0})};
    e.writes = {"Items"};
    add(e);
  }
#endif
#if defined(TVX_HAS_GetThumbNail)
  {
    Export e{"GetThumbNail", {{"fileHash", "h1"}}, {}, 10000, Out::kLeftAsIs,
             Family::kAny,
             [](Call& c) { return GetThumbNail(c.out, c.t(0), c.db.c_str(), c.flag); },
             Is({0, -1})};
    e.grow = GrowBy("UPDATE Items SET ThumbNail = ?1 WHERE ID = 1");
    add(e);
  }
#endif
#if defined(TVX_HAS_GetFileNumber)
  // A count has no fixed set of answers, so any result from 0 up is accepted.
  add({"GetFileNumber", {{"ownerUserId", "Alice"}}, {}, 0, Out::kNone, Family::kAny,
       [](Call& c) { return GetFileNumber(c.t(0), c.db.c_str()); }, NonNegative});
#endif
#if defined(TVX_HAS_GetDirectoryNumber)
  add({"GetDirectoryNumber", {{"ownerUserId", "Alice"}}, {}, 0, Out::kNone, Family::kAny,
       [](Call& c) { return GetDirectoryNumber(c.t(0), c.db.c_str()); }, NonNegative});
#endif
#if defined(TVX_HAS_ListItems)
  {
    Export e{"ListItems", {{"ownerUserId", "Alice"}}, {1, 1}, 10000, Out::kEmptied,
             Family::kResultText,
             [](Call& c) {
               return ListItems(c.out, c.t(0), c.ints[0], c.ints[1], c.db.c_str(), c.flag);
             },
             Is({0})};
    e.grow = GrowBy("UPDATE Items SET Comment = ?1 WHERE ID = 1");
    add(e);
  }
#endif

  // ---- groups and memberships ---------------------------------------------
#if defined(TVX_HAS_AddGroup)
  {
    // The owner is passed as "Alice" and expected back as "alice"; the group name must come back
    // unchanged.
    Export e{"AddGroup",
             {{"TUserID", "Alice", Stored::kUserId, "SELECT TUserID FROM Groups WHERE GroupID = ?1"},
              {"GroupName", "family", Stored::kAsPassed,
               "SELECT GroupName FROM Groups WHERE GroupID = ?1"}},
             {}, 0, Out::kNone, Family::kAny,
             [](Call& c) {
               auto group = Record(c, 0, 2);
               return AddGroup(c.db.c_str(), group.data());
             },
             IdOr({0})};
    e.wrote = Positive;
    e.keyIsResult = true;
    e.writes = {"Groups"};
    add(e);
  }
#endif
#if defined(TVX_HAS_RenameGroup)
  {
    Export e{"RenameGroup",
             {{"groupName", "best friends", Stored::kAsPassed,
               "SELECT GroupName FROM Groups WHERE GroupID = ?1"}},
             {1}, 0, Out::kNone, Family::kAny,
             [](Call& c) { return RenameGroup(c.ints[0], c.t(0), c.db.c_str()); }, EchoOrZero};
    e.wrote = Echoed;
    e.writes = {"Groups"};
    add(e);
  }
#endif
#if defined(TVX_HAS_DeleteGroup)
  {
    Export e{"DeleteGroup", {{"ownerUserId", "Alice"}}, {1}, 0, Out::kNone, Family::kAny,
             [](Call& c) { return DeleteGroup(c.t(0), c.ints[0], c.db.c_str()); }, Is({0, -1})};
    // GLICP is listed as well because it holds the group's memberships: the seed links both
    // contact 1 and item 1 to group 1.
    e.writes = {"Groups", "GLICP"};
    add(e);
  }
#endif
#if defined(TVX_HAS_IsGroupNameAvailable)
  // "friends" is the name of alice's seeded group, so by default the call asks about a name that
  // is already in use.
  add({"IsGroupNameAvailable", {{"ownerUserId", "alice"}, {"groupName", "friends"}}, {}, 0,
       Out::kNone, Family::kAny,
       [](Call& c) { return IsGroupNameAvailable(c.t(0), c.t(1), c.db.c_str()); }, Is({0, 1})});
#endif
#if defined(TVX_HAS_GetGroupsByOwner)
  {
    Export e{"GetGroupsByOwner", {{"ownerUserId", "Alice"}}, {}, 10000, Out::kEmptied,
             Family::kResultText,
             [](Call& c) { return GetGroupsByOwner(c.out, c.t(0), c.db.c_str(), c.flag); },
             Is({0})};
    e.grow = GrowBy("UPDATE Groups SET GroupName = ?1 WHERE GroupID = 1");
    add(e);
  }
#endif
  using Membership = int (*)(char*, int, int, const char*);
  auto membership = [&add](const char* name, Membership fn, bool adds, Check documented) {
    // The ids 1 and 1 name a pair that the seed has already linked, for each of contact-group,
    // item-group and item-contact, so a removal has a row to act on.
    Export e{name,
             {{"ownerUserId", "Alice", Stored::kUserId,
               adds ? "SELECT TUserID FROM GLICP WHERE rowid = ?1" : nullptr}},
             {1, 1},
             0,
             Out::kNone,
             Family::kAny,
             [fn](Call& c) { return fn(c.t(0), c.ints[0], c.ints[1], c.db.c_str()); },
             std::move(documented)};
    // Only additions return the rowid of a link that can be read back. A removal has a null query
    // above and keeps the defaults for wrote and keyIsResult.
    if (adds) {
      e.wrote = Positive;
      e.keyIsResult = true;
    }
    e.writes = {"GLICP"};
    add(e);
  };
  (void)membership;
#if defined(TVX_HAS_AddContactToGroup)
  // The item exports below document -2 as well as -1, which is why the accepted codes are passed
  // in and not fixed in the shared lambda.
  membership("AddContactToGroup", AddContactToGroup, true, IdOr({-1}));
#endif
#if defined(TVX_HAS_RemoveContactFromGroup)
  membership("RemoveContactFromGroup", RemoveContactFromGroup, false, Is({0, -1}));
#endif
#if defined(TVX_HAS_AddItemToGroup)
  membership("AddItemToGroup", AddItemToGroup, true, IdOr({-1, -2}));
#endif
#if defined(TVX_HAS_RemoveItemFromGroup)
  membership("RemoveItemFromGroup", RemoveItemFromGroup, false, Is({0, -1, -2}));
#endif
#if defined(TVX_HAS_AddItemToContact)
  membership("AddItemToContact", AddItemToContact, true, IdOr({-1, -2}));
#endif
#if defined(TVX_HAS_RemoveItemFromContact)
  membership("RemoveItemFromContact", RemoveItemFromContact, false, Is({0, -1, -2}));
#endif

  // ---- contacts and devices -----------------------------------------------
#if defined(TVX_HAS_AddContact)
  {
    // guidFrom is 1, so for this export a GUID of one character is enough for the device's values
    // to be stored and read back.
    Export e{"AddContact", ContactRecord("Carol", "guid-new", 1), {}, 0, Out::kNone,
             Family::kAny,
             [](Call& c) {
               auto contact = Record(c, 0, 18);
               return AddContact(c.db.c_str(), contact.data());
             },
             IdOr({0})};
    e.wrote = Positive;
    e.keyIsResult = true;
    e.writes = {"Contacts", "Devices", "Contact_Devices"};
    add(e);
  }
#endif
#if defined(TVX_HAS_ModifyContact)
  {
    // The export returns nothing, so its result says nothing about success. The record keeps the
    // contact user "bob" of seeded contact 1 and changes the other values around it.
    Export e{"ModifyContact", ContactRecord("bob", "guid-new", 1), {1}, 0, Out::kNone,
             Family::kAny,
             [](Call& c) {
               auto contact = Record(c, 0, 18);
               ModifyContact(c.ints[0], c.db.c_str(), contact.data());
               return 0;
             },
             Is({0})};
    e.writes = {"Contacts", "Devices", "Contact_Devices"};
    add(e);
  }
#endif
#if defined(TVX_HAS_ModifyContactUser)
  {
    // Two lookup arguments stand in front of the record. The record therefore starts at index 2,
    // both for Record below and for the gate offset given to ContactRecord. The GUID must have at
    // least 6 characters here; "guid-new" has 8.
    std::vector<TextArg> args = {{"ownerUserId", "Alice"}, {"contactUserId", "Bob"}};
    for (TextArg& a : ContactRecord("bob", "guid-new", 6, 2)) args.push_back(a);
    Export e{"ModifyContactUser", args, {}, 0, Out::kNone, Family::kAny,
             [](Call& c) {
               auto contact = Record(c, 2, 18);
               ModifyContactUser(c.t(0), c.t(1), c.db.c_str(), contact.data());
               return 0;
             },
             Is({0})};
    e.texts[0].pattern = true;
    e.texts[1].pattern = true;
    // This call neither takes nor returns a numeric id, so the key for reading back is fixed to
    // the seeded contact's id.
    e.readKey = 1;
    // The owner in the record moves the contact away from the arguments'
    // owner; keep them one so the link lookup still finds it.
    e.texts[2].fallback = "alice";
    e.writes = {"Contacts", "Devices", "Contact_Devices"};
    add(e);
  }
#endif
#if defined(TVX_HAS_DeleteContact)
  {
    Export e{"DeleteContact", {}, {1}, 0, Out::kNone, Family::kAny,
             [](Call& c) {
               DeleteContact(c.ints[0], c.db.c_str());
               return 0;
             },
             Is({0})};
    // Devices is not listed: the tables named are the contact, its device links and its
    // memberships, not the device row itself.
    e.writes = {"Contacts", "Contact_Devices", "GLICP"};
    add(e);
  }
#endif
  // Static: the grow functions keep a pointer to it after this function returns.
  static constexpr const char kGrowContact[] =
      "UPDATE Contacts SET DisplayName = ?1 WHERE ContactID = 1";
  (void)kGrowContact;
#if defined(TVX_HAS_ListContacts)
  {
    Export e{"ListContacts", {{"ownerUserId", "Alice"}}, {}, 10000, Out::kEmptied,
             Family::kAny,
             [](Call& c) { return ListContacts(c.out, c.t(0), c.db.c_str(), c.flag); }, Is({0})};
    e.grow = GrowBy(kGrowContact);
    add(e);
  }
#endif
#if defined(TVX_HAS_ListContactsInGroup)
  {
    Export e{"ListContactsInGroup", {{"ownerUserId", "Alice"}}, {1}, 10000, Out::kEmptied,
             Family::kResultText,
             [](Call& c) {
               return ListContactsInGroup(c.out, c.t(0), c.ints[0], c.db.c_str(), c.flag);
             },
             Is({0})};
    e.grow = GrowBy(kGrowContact);
    add(e);
  }
#endif
#if defined(TVX_HAS_ListContactsInNoGroup)
  {
    Export e{"ListContactsInNoGroup", {{"ownerUserId", "Alice"}}, {}, 10000, Out::kEmptied,
             Family::kResultText,
             [](Call& c) { return ListContactsInNoGroup(c.out, c.t(0), c.db.c_str(), c.flag); },
             Is({0})};
    // The seeded contact is in a group: take it out first.
    e.grow = GrowBy(
        "DELETE FROM GLICP WHERE FK_Contact IS NOT NULL AND FK_Group IS NOT NULL;"
        "UPDATE Contacts SET DisplayName = ?1 WHERE ContactID = 1");
    add(e);
  }
#endif
#if defined(TVX_HAS_GetRecsUser)
  {
    Export e{"GetRecsUser", {{"ownerUserId", "alice"}}, {}, 500, Out::kEmptied,
             Family::kResultText,
             [](Call& c) { return GetRecsUser(c.out, c.t(0), c.db.c_str(), c.flag); }, Is({0})};
    e.grow = GrowRecords;
    add(e);
  }
#endif
#if defined(TVX_HAS_GetContactStatus)
  {
    Export e{"GetContactStatus", {{"ownerUserId", "Alice"}, {"contactUserId", "Bob"}}, {}, 500,
             Out::kEmptied, Family::kSingleValue,
             [](Call& c) {
               return GetContactStatus(c.out, c.t(0), c.t(1), c.db.c_str(), c.flag);
             },
             Is({0})};
    e.grow = GrowBy("UPDATE Contacts SET ContactStatus = ?1 WHERE ContactID = 1");
    add(e);
  }
#endif
#if defined(TVX_HAS_GetContactStatusEmail)
  {
    // The export takes no flag and has a different output behaviour from GetContactStatus, so
    // Documented gives it no allowance for large results: 0 is the only accepted answer.
    Export e{"GetContactStatusEmail", {{"ownerUserId", "Alice"}, {"email", "bob@example.org"}},
             {}, 500, Out::kNoQueryAny, Family::kSingleValue,
             [](Call& c) { return GetContactStatusEmail(c.out, c.t(0), c.t(1), c.db.c_str()); },
             Is({0})};
    e.grow = GrowBy("UPDATE Contacts SET ContactStatus = ?1 WHERE ContactID = 1");
    add(e);
  }
#endif
#if defined(TVX_HAS_GetSingleContactEmail)
  {
    Export e{"GetSingleContactEmail",
             {{"ownerUserId", "Alice"}, {"email", "BOB@example.org"}, {"deviceGuid", "guid-1"}},
             {}, 10000, Out::kEmptied, Family::kResultText,
             [](Call& c) {
               return GetSingleContactEmail(c.out, c.t(0), c.t(1), c.t(2), c.db.c_str(), c.flag);
             },
             Is({0})};
    e.grow = GrowBy(kGrowContact);
    add(e);
  }
#endif
#if defined(TVX_HAS_GetSingleContactUser)
  {
    Export e{"GetSingleContactUser",
             {{"ownerUserId", "Alice"}, {"contactUserId", "Bob"}, {"deviceGuid", "guid-1"}}, {},
             10000, Out::kEmptied, Family::kAny,
             [](Call& c) {
               return GetSingleContactUser(c.out, c.t(0), c.t(1), c.t(2), c.db.c_str(), c.flag);
             },
             Is({0, -1})};
    e.grow = GrowBy(kGrowContact);
    add(e);
  }
#endif
#if defined(TVX_HAS_GetSingleContactGroup)
  {
    // The contact and group ids are text arguments here, so they belong in the first list and the
    // integer list is empty.
    Export e{"GetSingleContactGroup",
             {{"ownerUserId", "Alice"}, {"contactId", "1"}, {"groupId", "1"}}, {}, 10000,
             Out::kEmptied, Family::kAny,
             [](Call& c) {
               return GetSingleContactGroup(c.out, c.t(0), c.t(1), c.t(2), c.db.c_str(), c.flag);
             },
             Is({0, -1})};
    e.grow = GrowBy(kGrowContact);
    add(e);
  }
#endif

  // ---- presentation content and settings ----------------------------------
#if defined(TVX_HAS_GetMimeTypes)
  {
    Export e{"GetMimeTypes", {}, {}, 10000, Out::kLeftAsIs, Family::kResultText,
             [](Call& c) { return GetMimeTypes(c.out, c.db.c_str(), c.flag); }, Is({0})};
    // Without a WHERE clause each row is padded; the seed has one, so the answer grows by one
    // padded value.
    e.grow = GrowBy("UPDATE MimeTypes SET MimeType = ?1");
    add(e);
  }
#endif
#if defined(TVX_HAS_GetMimeType)
  {
    Export e{"GetMimeType", {{"fileType", "txt"}}, {}, 500, Out::kEmptied, Family::kSingleValue,
             [](Call& c) { return GetMimeType(c.out, c.t(0), c.db.c_str(), c.flag); }, Is({0})};
    e.grow = GrowBy("UPDATE MimeTypes SET MimeType = ?1 WHERE FileType = 'txt'");
    add(e);
  }
#endif
#if defined(TVX_HAS_GetStyleSheet)
  {
    Export e{"GetStyleSheet", {{"styleSheetId", "1"}}, {}, 10000, Out::kEmptied,
             Family::kResultText,
             [](Call& c) { return GetStyleSheet(c.out, c.t(0), c.db.c_str(), c.flag); }, Is({0})};
    e.grow = GrowBy("UPDATE StyleSheets SET Content = ?1");
    add(e);
  }
#endif
#if defined(TVX_HAS_GetTemplate)
  {
    Export e{"GetTemplate", {{"templateId", "1"}}, {}, 10000, Out::kLeftAsIs,
             Family::kResultText,
             [](Call& c) { return GetTemplate(c.out, c.t(0), c.db.c_str(), c.flag); },
             Is({0, -1})};
    e.grow = GrowBy("UPDATE Templates SET Content = ?1");
    add(e);
  }
#endif
#if defined(TVX_HAS_GetTemplateTags)
  {
    Export e{"GetTemplateTags", {}, {}, 10000, Out::kLeftAsIs, Family::kResultText,
             [](Call& c) { return GetTemplateTags(c.out, c.db.c_str(), c.flag); }, Is({0, -1})};
    e.grow = GrowBy("UPDATE TemplateTags SET Replacement = ?1");
    add(e);
  }
#endif
#if defined(TVX_HAS_SetPropertyValue)
  {
    // The value has a blank in front and a newline behind so that trimming can be seen: " blue\n"
    // must be read back as "blue". The returned number is used as the rowid in both queries.
    Export e{"SetPropertyValue",
             {{"name", "colour", Stored::kAsPassed,
               "SELECT Name FROM AppProperties WHERE rowid = ?1"},
              {"value", " blue\n", Stored::kTrimmed,
               "SELECT Value FROM AppProperties WHERE rowid = ?1"}},
             {}, 0, Out::kNone, Family::kAny,
             [](Call& c) { return SetPropertyValue(c.t(0), c.t(1), c.db.c_str()); }, IdOr({0})};
    e.wrote = Positive;
    e.keyIsResult = true;
    e.writes = {"AppProperties"};
    add(e);
  }
#endif
#if defined(TVX_HAS_GetPropertyValue)
  {
    Export e{"GetPropertyValue", {{"name", "p"}}, {}, 500, Out::kNoQuery, Family::kAny,
             [](Call& c) { return GetPropertyValue(c.out, c.t(0), c.db.c_str()); },
             Is({0, -1})};
    e.grow = GrowBy("UPDATE AppProperties SET Value = ?1 WHERE Name = 'p'");
    add(e);
  }
#endif

  // ---- sessions and batches -----------------------------------------------
  // Each call leaves no session behind and, whatever failed, nothing written:
  // a batch is rolled back, or commits nothing.
#if defined(TVX_HAS_OpenSession)
  add({"OpenSession", {}, {}, 0, Out::kNone, Family::kAny,
       [](Call& c) {
         // The result is kept before the cleanup call, so the answer of CloseSession cannot take
         // its place.
         const int r = OpenSession(c.db.c_str());
         CloseSession(c.db.c_str());
         return r;
       },
       Is({TVX_DONE, TVX_SESSION_OPEN_FAILED})});
#endif
#if defined(TVX_HAS_CloseSession)
  add({"CloseSession", {}, {}, 0, Out::kNone, Family::kAny,
       [](Call& c) {
         // The result of opening is not looked at. If no session could be opened, the close that
         // follows may answer TVX_NO_SESSION, which the check accepts.
         OpenSession(c.db.c_str());
         return CloseSession(c.db.c_str());
       },
       Is({TVX_DONE, TVX_NO_SESSION})});
#endif
  // The batch functions take the write lock, so the tests take them for
  // writers (a file that cannot be written refuses them, a held lock keeps
  // them waiting), although what they may write is rolled back.
#if defined(TVX_HAS_BeginBatch)
  {
    Export e{"BeginBatch", {}, {}, 0, Out::kNone, Family::kAny,
             [](Call& c) {
               // The order matters: the batch lives inside the session, so it is rolled back
               // before the session is closed. Only BeginBatch's own answer is returned, and it is
               // stored before the cleanup starts.
               OpenSession(c.db.c_str());
               const int r = BeginBatch(c.db.c_str());
               RollbackBatch(c.db.c_str());
               CloseSession(c.db.c_str());
               return r;
             },
             Is({TVX_DONE, TVX_NO_SESSION, TVX_BATCH_NOT_BEGUN})};
    e.writes = {"AppProperties"};
    add(e);
  }
#endif
#if defined(TVX_HAS_CommitBatch)
  {
    Export e{"CommitBatch", {}, {}, 0, Out::kNone, Family::kAny,
             [](Call& c) {
               // Nothing is written between begin and commit, so a successful commit leaves the
               // tables as they were. The answers of the first two calls are dropped; the accepted
               // codes include TVX_NO_SESSION and TVX_NO_BATCH for runs in which one of them
               // failed.
               OpenSession(c.db.c_str());
               BeginBatch(c.db.c_str());
               const int r = CommitBatch(c.db.c_str());
               CloseSession(c.db.c_str());
               return r;
             },
             Is({TVX_DONE, TVX_NO_SESSION, TVX_NO_BATCH, TVX_BATCH_ROLLED_BACK,
                 TVX_COMMIT_FAILED})};
    e.writes = {"AppProperties"};
    add(e);
  }
#endif
#if defined(TVX_HAS_RollbackBatch)
  {
    Export e{"RollbackBatch", {}, {}, 0, Out::kNone, Family::kAny,
             [](Call& c) {
               OpenSession(c.db.c_str());
               // The property is set only once a batch has begun. Without a batch there would be
               // no rollback to undo the write, and the entry would leave a row behind.
               if (BeginBatch(c.db.c_str()) == TVX_DONE) {
                 SetPropertyValue("rolled", "back", c.db.c_str());
               }
               const int r = RollbackBatch(c.db.c_str());
               CloseSession(c.db.c_str());
               return r;
             },
             Is({TVX_DONE, TVX_NO_SESSION, TVX_NO_BATCH})};
    e.writes = {"AppProperties"};
    add(e);
  }
#endif
  return all;
}

// The length comes from sqlite3_column_bytes, so text with zero bytes in it is kept whole. A NULL
// column gets its own marker, which keeps it apart from an empty string in dumps and read-backs.
std::string ColumnString(sqlite3_stmt* st, int c) {
  const unsigned char* t = sqlite3_column_text(st, c);
  if (t == nullptr) return "<NULL>";
  return std::string(reinterpret_cast<const char*>(t),
                     static_cast<std::size_t>(sqlite3_column_bytes(st, c)));
}

// Standard output goes to /dev/null while any quiet call runs, on any thread.
class QuietStdout {
 public:
  // The first user redirects and the last one restores; those in between only change the count. If
  // A and then B start, A redirects; if A ends first, the count drops from 2 to 1 and output stays
  // silenced until B ends.
  QuietStdout() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (users_++ > 0) return;
    // Flushed before the switch, so that text buffered earlier still reaches the real output and
    // does not vanish into /dev/null.
    std::fflush(stdout);
    // Opened once and kept for the life of the process; later redirections use the same
    // descriptor.
    static const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    saved_ = ::dup(STDOUT_FILENO);
    ::dup2(devNull, STDOUT_FILENO);
  }
  ~QuietStdout() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (--users_ > 0) return;
    // What the quiet calls left in the buffer must go to /dev/null before the descriptor is
    // switched back, or it would appear on the real output.
    std::fflush(stdout);
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
  }

 private:
  // Shared by all instances, because standard output belongs to the process: the object that
  // restores it need not be the one that redirected it. The mutex guards both the count and the
  // saved descriptor.
  static std::mutex mutex_;
  static int users_;
  static int saved_;
};
std::mutex QuietStdout::mutex_;
int QuietStdout::users_ = 0;
int QuietStdout::saved_ = -1;

}  // namespace

const std::vector<Export>& Catalogue() {
  // Built on the first call. Initialization of a local static is thread-safe and happens once, so
  // references to the entries stay valid for the rest of the run.
  static const std::vector<Export> all = BuildCatalogue();
  return all;
}

std::vector<std::string> BuiltExports() {
  std::vector<std::string> names;
  // The list's path is a macro that the build has to define. If the file cannot be opened, no line
  // is read and the result is empty.
  std::ifstream in(TVX_EXPORTS_LIST);
  std::string line;
  while (std::getline(in, line)) {
    // Blank lines and lines whose first visible character is # are skipped; the rest are trimmed
    // at both ends. For "  AddLink \r", b is 2 and the last visible character is at 8, so 7
    // characters are taken: "AddLink". Trimming \r makes lists with Windows line ends work too.
    const auto b = line.find_first_not_of(" \t\r");
    if (b == std::string::npos || line[b] == '#') continue;
    names.push_back(line.substr(b, line.find_last_not_of(" \t\r") - b + 1));
  }
  return names;
}

// Computes what a column should hold after passed was handed to an export. Exports receive C
// strings, so the value ends at the first zero byte; without one, find gives npos and the whole
// string is kept.
std::string Expected(Stored kind, const std::string& passed) {
  std::string s = passed.substr(0, passed.find('\0'));
  switch (kind) {
    case Stored::kAsPassed:
      return s;
    case Stored::kUserId:
      for (char& ch : s) {
        // Only the ASCII letters A to Z are folded; other bytes, including those of UTF-8
        // sequences, stay as they are.
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch + 32);
      }
      return s;
    case Stored::kTrimmed: {
      // The codes 9 to 13 are tab, line feed, vertical tab, form feed and carriage return. For "
      // blue\n" b stops at 1 and e at 5, which leaves "blue"; a text of blanks alone ends with b
      // equal to e and gives an empty string.
      auto space = [](char ch) { return ch == ' ' || (ch >= 9 && ch <= 13); };
      std::size_t b = 0, e = s.size();
      while (b < e && space(s[b])) ++b;
      while (e > b && space(s[e - 1])) --e;
      return s.substr(b, e - b);
    }
    case Stored::kBase64:
      return Base64(s);
  }
  // Each kind listed above returns on its own; this covers a value outside them and gives the
  // function a result on all paths.
  return s;
}

std::string SeedDatabase(const std::string& dir, const char* journalMode) {
  const std::string db = dir + "/tolvex1.dat";
  const std::string file = dir + "/file.txt";
  // The temporary stream is closed at the end of the statement, so the file is complete before any
  // export looks at it.
  std::ofstream(file) << "shared file\n";
  ::mkdir((dir + "/folder").c_str(), 0755);
  tvx_test::Exec(db, SchemaSql());
  // Set outside the transaction that follows, because SQLite cannot switch into or out of WAL mode
  // while a transaction is open.
  tvx_test::Exec(db, std::string("PRAGMA journal_mode = ") + journalMode);
  // User ids are stored in lower case, the form in which Expected looks for them. The file path is
  // placed inside a quoted SQL literal, so dir must not contain a single quote. One transaction
  // makes the rows appear together.
  tvx_test::Exec(db,
                 "BEGIN;"
                 "INSERT INTO AppProperties (PropertyID, Name, Value) VALUES (1, 'p', 'v');"
                 "INSERT INTO Contacts VALUES (1, 'alice', 'Bob', 'bob', 'tws1', "
                 "  'bob@example.org', '0', 'online', 'key', '2024-01-01', '1', '1');"
                 "INSERT INTO Devices VALUES (1, 'guid-1', '10.0.0.1', '192.0.2.1', '4000', "
                 "  '192.0.2.2', '4001', 'laptop');"
                 "INSERT INTO Contact_Devices VALUES (1, 1, 1);"
                 "INSERT INTO Items VALUES (1, 'alice', '1', '" + file + "', 'h1', 'file.txt', "
                 "  '0', 'nh1', '2024-01-01', '2024-01-01', '10', 'comment', 'QUJD', '3');"
                 "INSERT INTO LinkSets VALUES (1, 'ls1');"
                 "INSERT INTO Groups VALUES (1, 'alice', 'friends');"
                 "INSERT INTO GLICP (TUserID, FK_Contact, FK_Group) VALUES ('alice', 1, 1);"
                 "INSERT INTO GLICP (TUserID, FK_Item, FK_Group) VALUES ('alice', 1, 1);"
                 "INSERT INTO GLICP (TUserID, FK_Item, FK_Contact) VALUES ('alice', 1, 1);"
                 "INSERT INTO MimeTypes VALUES ('txt', 'text/plain');"
                 "INSERT INTO StyleSheets VALUES (1, 'plain', 'body {}');"
                 "INSERT INTO Templates VALUES (1, 'list', '<ul></ul>');"
                 "INSERT INTO TemplateTags VALUES (1, '{name}', 'Name');"
                 "INSERT INTO PendingTransfers VALUES (1, 1, 'bob', 'queued', '2024-01-01');"
                 "COMMIT;");
  return db;
}

Call MakeCall(const Export& e, const std::string& db, char* out) {
  Call c;
  c.db = db;
  // The part before the last slash: "/tmp/x/tolvex1.dat" gives "/tmp/x". db must therefore be a
  // path with a directory, as SeedDatabase returns it.
  c.dir = db.substr(0, db.rfind('/'));
  c.out = out;
  c.ints = e.ints;
  // Texts keep the order of the entry's list, so index k means the same argument in both. The
  // placeholders are resolved here because the catalogue is shared, while each database has a
  // directory of its own.
  for (const TextArg& a : e.texts) {
    if (a.fallback == "@FILE") {
      c.texts.push_back(c.dir + "/file.txt");
    } else if (a.fallback == "@DIR") {
      c.texts.push_back(c.dir + "/folder");
    } else {
      c.texts.push_back(a.fallback);
    }
  }
  return c;
}


// Notices are counted per thread, so calls running side by side each see
// only their own.
Outcome Quietly(const std::function<int()>& fn) {
  // Installed before each call, so the count works even if something else has replaced the sink in
  // the meantime.
  tvx::platform::SetNoticeSink(&CountNotice);
  const int before = t_notices;
  // Lives until the function returns, so output is also restored when fn throws. In that case no
  // Outcome is made and the exception goes on to the caller.
  QuietStdout quiet;
  const int result = fn();
  return {result, t_notices - before};
}

namespace {
// Holds the working directory open, so that the way back needs no search
// right on its path: a child that dropped root may not enter the
// directories above it.
class WorkingDirectory {
 public:
  WorkingDirectory() : fd_(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    // A failed open throws here, before anything has been changed. The destructor does not run for
    // an object whose constructor threw, so close is not called with -1.
    if (fd_ < 0) throw std::runtime_error("cannot open the working directory");
  }
  ~WorkingDirectory() { ::close(fd_); }
  // A copy would close the same descriptor a second time.
  WorkingDirectory(const WorkingDirectory&) = delete;
  WorkingDirectory& operator=(const WorkingDirectory&) = delete;
  // Kept apart from the destructor because it can throw, and an exception leaving a destructor
  // ends the program. Destroying the object alone does not change back; the user has to call this.
  void Restore() const {
    if (::fchdir(fd_) != 0) throw std::runtime_error("cannot return to the working directory");
  }

 private:
  int fd_;
};
}  // namespace

Outcome Run(const Export& e, Call& c) {
  if (!e.usesCwd) return Quietly([&] { return e.call(c); });
  // Must be opened before chdir, while "." still means the directory to return to. The working
  // directory belongs to the whole process, so other threads see the change as well while such a
  // call runs.
  const WorkingDirectory cwd;
  if (::chdir(c.dir.c_str()) != 0) throw std::runtime_error("no directory " + c.dir);
  Outcome o{};
  // Both ways out go back to the old directory: after an exception before it is rethrown, and
  // after a normal return before the outcome is handed on.
  try {
    o = Quietly([&] { return e.call(c); });
  } catch (...) {
    cwd.Restore();
    throw;
  }
  cwd.Restore();
  return o;
}

bool Documented(const Export& e, const Call& c, int result) {
  // For these two output kinds a result that reaches the limit is also accepted, whatever the
  // entry's own check says. With limit 500 and Is({0}), 0 and 620 pass but 499 does not. The cast
  // keeps the comparison signed, so -1 stays below the limit and goes to the check.
  if ((e.out == Out::kEmptied || e.out == Out::kLeftAsIs) &&
      result >= static_cast<int>(e.limit)) {
    return true;
  }
  return e.documented(result, c);
}

std::vector<std::pair<std::string, std::string>> DumpTables(const std::string& db) {
  std::vector<std::pair<std::string, std::string>> tables;
  sqlite3* h = nullptr;
  sqlite3_open(db.c_str(), &h);
  sqlite3_stmt* st = nullptr;
  // Sorting by name makes the order of the dump independent of the order of creation, so two dumps
  // can be compared directly.
  sqlite3_prepare_v2(h, "SELECT name, sql FROM sqlite_master ORDER BY name", -1, &st, nullptr);
  std::vector<std::string> names;
  std::string schema;
  while (st != nullptr && sqlite3_step(st) == SQLITE_ROW) {
    names.push_back(ColumnString(st, 0));
    schema += ColumnString(st, 0) + ": " + ColumnString(st, 1) + "\n";
  }
  sqlite3_finalize(st);
  // The schema comes first as an entry of its own, so a table or index that was added, dropped or
  // altered shows up even if no row differs.
  tables.push_back({"sqlite_master", schema});
  for (const std::string& name : names) {
    std::string rows;
    // The names come from sqlite_master and include indexes, which cannot be selected from. A
    // failed prepare sets st to null, so there is nothing to finalize before going on.
    if (sqlite3_prepare_v2(h, ("SELECT * FROM \"" + name + "\" ORDER BY rowid").c_str(), -1, &st,
                           nullptr) != SQLITE_OK) {
      continue;  // an index
    }
    while (sqlite3_step(st) == SQLITE_ROW) {
      for (int col = 0; col < sqlite3_column_count(st); ++col) {
        const std::string v = ColumnString(st, col);
        // The length in front keeps values that contain the separator apart. The row ("a|b", "c")
        // gives 3:a|b|1:c| while ("a", "b|c") gives 1:a|3:b|c|; without lengths both would read
        // a|b|c|.
        rows += std::to_string(v.size()) + ":" + v + "|";
      }
      rows += "\n";
    }
    sqlite3_finalize(st);
    tables.push_back({name, rows});
  }
  sqlite3_close(h);
  return tables;
}

// SQLite answers "ok" for a database in which it finds no problem; otherwise the rows of its
// report are joined into one string. Failures to open or to prepare are returned as text too, so a
// caller can compare with "ok" and print the rest.
std::string IntegrityCheck(const std::string& db) {
  std::string answer;
  sqlite3* h = nullptr;
  if (sqlite3_open(db.c_str(), &h) != SQLITE_OK) {
    // The message is read before the handle is closed, since it belongs to the handle. A failed
    // open usually still yields a handle that has to be closed.
    answer = std::string("cannot open: ") + sqlite3_errmsg(h);
    sqlite3_close(h);
    return answer;
  }
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(h, "PRAGMA integrity_check", -1, &st, nullptr) != SQLITE_OK) {
    answer = std::string("cannot check: ") + sqlite3_errmsg(h);
  }
  while (st != nullptr && sqlite3_step(st) == SQLITE_ROW) answer += ColumnString(st, 0);
  sqlite3_finalize(st);
  sqlite3_close(h);
  return answer;
}

// An empty optional means that the statement did not compile or that no row has the key. A row
// whose column is NULL does give a value, the "<NULL>" marker, so callers can tell the two cases
// apart.
std::optional<std::string> ReadBack(const std::string& db, const char* sql, int key) {
  sqlite3* h = nullptr;
  sqlite3_open(db.c_str(), &h);
  sqlite3_stmt* st = nullptr;
  std::optional<std::string> value;
  if (sqlite3_prepare_v2(h, sql, -1, &st, nullptr) == SQLITE_OK) {
    sqlite3_bind_int(st, 1, key);
    // Only the first column of the first row is used. ColumnString copies it into a std::string,
    // which is needed because SQLite's own buffer is gone after the finalize below.
    if (sqlite3_step(st) == SQLITE_ROW) value = ColumnString(st, 0);
  }
  sqlite3_finalize(st);
  sqlite3_close(h);
  return value;
}

}  // namespace tvx_test::rel
