// The numbers behind the database settings: journal mode and what is kept
// on close, the preparation call, and what each index of the reference
// schema adds to the schema load. Raw engine calls only.
#include <benchmark/benchmark.h>

#include <regex>
#include <string>
#include <vector>

#include "generator.h"
#include "registry.h"
#include "support.h"

namespace bench {
namespace {

enum Keep : unsigned {
  // The values are separate bits, so one mode can carry several: kPersistWal | kTruncateWal is 9.
  // Such a combination is no longer a Keep, which is why Open and Mode hold a plain unsigned.
  kPlain = 0,
  kPersistWal = 1,     // SQLITE_FCNTL_PERSIST_WAL: -wal and -shm stay
  kNoCheckpoint = 2,   // SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE
  kNoMutex = 4,        // sqlite3_open_v2 with SQLITE_OPEN_NOMUTEX
  kTruncateWal = 8,    // PRAGMA journal_size_limit = 0: the kept -wal is emptied
};

// The persist, no-checkpoint and size-limit settings belong to the connection and are lost when it
// closes, so they are applied again at each open. The WAL journal mode differs: it is recorded in
// the file and is set once, when the file is prepared.
sqlite3* Open(const char* path, unsigned keep) {
  sqlite3* db = nullptr;
  if (keep & kNoMutex) {
    sqlite3_open_v2(path, &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                    nullptr);
  } else {
    sqlite3_open(path, &db);
  }
  sqlite3_busy_timeout(db, 60000);
  if (keep & kPersistWal) {
    int on = 1;
    sqlite3_file_control(db, "main", SQLITE_FCNTL_PERSIST_WAL, &on);
  }
  if (keep & kNoCheckpoint) sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  // Unlike the two settings above, this one is SQL that has to be compiled and run, and that cost
  // falls on each call.
  if (keep & kTruncateWal) sqlite3_exec(db, "PRAGMA journal_size_limit = 0", nullptr, nullptr, nullptr);
  return db;
}

using PrepareFn = int (*)(sqlite3*, const char*, sqlite3_stmt**);
// The legacy call keeps no copy of the SQL in the statement, so SQLite cannot recompile it by
// itself, neither after a schema change nor to fit the plan to a bound value. The -1 means that
// the text is read up to its terminator.
int PrepareLegacy(sqlite3* db, const char* sql, sqlite3_stmt** st) {
  return sqlite3_prepare(db, sql, -1, st, nullptr);
}
int PrepareV2(sqlite3* db, const char* sql, sqlite3_stmt** st) {
  return sqlite3_prepare_v2(db, sql, -1, st, nullptr);
}
int PrepareV3(sqlite3* db, const char* sql, sqlite3_stmt** st) {
  // With flags of 0 this asks for the same statement as sqlite3_prepare_v2.
  return sqlite3_prepare_v3(db, sql, -1, 0, st, nullptr);
}
// What the library does for a statement whose LIKE only filters: the
// planner's stability guarantee keeps the bound pattern out of the plan.
int PrepareV2OnText(sqlite3* db, const char* sql, sqlite3_stmt** st) {
  // This must come before the prepare, because it governs how the statement is planned. Without
  // it, a v2 statement with LIKE ?1 may be compiled a second time at the first step, once a
  // pattern has been bound.
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_QPSG, 1, nullptr);
  return sqlite3_prepare_v2(db, sql, -1, st, nullptr);
}

// One call: open, one statement with up to three bound texts, every row
// read, close.
void Call(const char* path, unsigned keep, PrepareFn prepare, const char* sql,
          const char* value, const char* second = nullptr, const char* third = nullptr) {
  // The bound texts must outlive the finalize, since SQLITE_STATIC makes SQLite use the caller's
  // memory without copying it. A null argument leaves its parameter unbound. An INSERT returns no
  // row, so its single step does all the work and the loop body is skipped. The finalize comes
  // before the close because sqlite3_close refuses a connection that still has statements.
  sqlite3* db = Open(path, keep);
  sqlite3_stmt* st = nullptr;
  prepare(db, sql, &st);
  if (value != nullptr) sqlite3_bind_text(st, 1, value, -1, SQLITE_STATIC);
  if (second != nullptr) sqlite3_bind_text(st, 2, second, -1, SQLITE_STATIC);
  if (third != nullptr) sqlite3_bind_text(st, 3, third, -1, SQLITE_STATIC);
  while (sqlite3_step(st) == SQLITE_ROW) {
    benchmark::DoNotOptimize(sqlite3_column_text(st, 0));
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
}

// Compiling even this statement makes a new connection load the whole schema, so it shows the cost
// that a query on a real table pays before its own work.
constexpr const char kFloorSql[] = "SELECT 1 FROM sqlite_master";
constexpr const char kByHash[] = "SELECT LocalPath FROM Items WHERE FileHash = ?1";
constexpr const char kInsert[] = "INSERT INTO AppProperties (Name, Value) VALUES ('bench', ?1)";

struct Mode {
  const char* name;
  const char* journal;
  unsigned keep;
};

void RegisterJournalModes() {
  const Mode modes[] = {
      {"rollback", "DELETE", kPlain},
      {"rollback+nomutex", "DELETE", kNoMutex},
      {"wal", "WAL", kPlain},
      {"wal+persist", "WAL", kPersistWal},
      {"wal+nockpt", "WAL", kNoCheckpoint},
      {"wal+persist+nockpt", "WAL", kPersistWal | kNoCheckpoint},
      {"wal+persist+limit0", "WAL", kPersistWal | kTruncateWal},
  };
  // The registered lambdas hold bare pointers into these strings and run after this function has
  // returned, so the list is static. The reserve keeps later push_backs from moving the strings
  // and leaving earlier pointers stale.
  static std::vector<std::string> paths;
  paths.reserve(std::size(modes));
  for (const Mode& m : modes) {
    paths.push_back(WorkingCopy(10000, std::string("journal-") + m.name));
    ExecOrDie(paths.back(), std::string("PRAGMA journal_mode = ") + m.journal);
    const char* path = paths.back().c_str();
    const unsigned keep = m.keep;
    const std::string base = std::string("Settings/journal/") + m.name + "/";
    // The [=] capture copies this string into the lambda, so hash.c_str() there points into the
    // lambda's own copy. The path is captured only as a pointer.
    const std::string hash = ItemHash(1234);
    RegisterTimed(base + "floor", [=] { Call(path, keep, PrepareV2, kFloorSql, nullptr); });
    RegisterTimed(base + "read by hash",
                  [=] { Call(path, keep, PrepareV2, kByHash, hash.c_str()); });
    RegisterTimed(base + "insert", [=] { Call(path, keep, PrepareV2, kInsert, "v"); });
  }
}

void RegisterPrepareCalls() {
  static const std::string path = WorkingCopy(10000, "prepare");
  static const std::string owner = OwnerId(417);
  static const std::string contact = ContactUserId(4417);
  static const std::string hash = ItemHash(4417);
  const struct {
    const char* name;
    PrepareFn fn;
  } calls[] = {{"prepare", PrepareLegacy},
               {"prepare_v2", PrepareV2},
               {"prepare_v3", PrepareV3},
               {"prepare_v2 planned on text", PrepareV2OnText}};
  // value is bound to ?1 and second to ?2, so in the last statement the owner is ?1 and the hash
  // ?2. Four statements under four prepare calls give 16 benchmarks.
  const struct {
    const char* name;
    const char* sql;
    const std::string* value;
    const std::string* second;
  } statements[] = {
      {"owner =", "SELECT ContactID FROM Contacts WHERE TolvexUserID = ?1", &owner, nullptr},
      {"owner LIKE", "SELECT ContactID FROM Contacts WHERE TolvexUserID LIKE ?1", &owner, nullptr},
      {"contact LIKE",
       "SELECT ContactID FROM Contacts WHERE TolvexContactUserID LIKE ?1", &contact, nullptr},
      // The hash finds the row; the LIKE only filters it.
      {"hash = and owner LIKE",
       "SELECT LocalPath FROM Items WHERE TUserID LIKE ?1 AND FileHash = ?2", &owner, &hash},
  };
  for (const auto& c : calls) {
    for (const auto& s : statements) {
      const PrepareFn fn = c.fn;
      const char* sql = s.sql;
      const char* value = s.value->c_str();
      const char* second = s.second != nullptr ? s.second->c_str() : nullptr;
      // Both tables are locals, but the copied pointers lead to string literals, functions and
      // static strings, which outlive them. The static path needs no capture.
      RegisterTimed(std::string("Settings/prepare/") + c.name + "/" + s.name,
                    [=] { Call(path.c_str(), kPlain, fn, sql, value, second); });
    }
  }
}

// The schema load with every index, without each one in turn, and with none.
void RegisterIndexCosts() {
  const std::string schema = SchemaSql();
  // A match runs from CREATE INDEX to the next semicolon, across line breaks, and group 1 is the
  // index name. An index spelled otherwise, such as CREATE UNIQUE INDEX, is not matched and stays
  // in every variant.
  const std::regex index(R"(CREATE INDEX IF NOT EXISTS (\w+)[^;]*;)");
  static std::vector<std::string> paths;
  std::vector<std::pair<std::string, std::string>> variants = {{"all indexes", schema}};
  for (auto it = std::sregex_iterator(schema.begin(), schema.end(), index);
       it != std::sregex_iterator(); ++it) {
    // Match positions are offsets into the unchanged schema, so each variant starts from a full
    // copy and loses one index. Three matches would give five variants: all, three with one left
    // out, and none.
    std::string without = schema;
    without.erase(static_cast<std::size_t>(it->position()),
                  static_cast<std::size_t>(it->length()));
    variants.emplace_back("without " + (*it)[1].str(), without);
  }
  variants.emplace_back("no index", std::regex_replace(schema, index, ""));
  // This has to wait until the variants are complete, because the lambdas keep pointers into the
  // paths and the list must not reallocate.
  paths.reserve(variants.size());
  for (const auto& [name, sql] : variants) {
    paths.push_back(DataDir() + "/schema-" + std::to_string(paths.size()) + ".db");
    CreateDatabase(paths.back(), sql);
    const char* path = paths.back().c_str();
    RegisterTimed("Settings/schema load/" + name,
                  [=] { Call(path, kPlain, PrepareV2, kFloorSql, nullptr); });
  }
}

// A small fixed table read by a key that is no hash, owner, GUID or id:
// whether an index pays for its share of every schema load.
void RegisterMimeTypeIndex() {
  static std::vector<std::string> paths;
  for (const char* variant : {"without index", "with index"}) {
    paths.push_back(DataDir() + "/mime-" + std::to_string(paths.size()) + ".db");
    CreateDatabase(paths.back(), SchemaSql());
    // The recursion starts at 0 and adds its last row from i = 38, which gives 39. That makes 40
    // rows, from ext00 to ext39, so the key ext17 used below is among them.
    ExecOrDie(paths.back(),
              "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 39)"
              " INSERT INTO MimeTypes SELECT printf('ext%02d', i), printf('type/%02d', i) FROM n");
    // A size of 2 means the second pass, the one labelled "with index", so this test depends on
    // the order of the variant names.
    if (paths.size() == 2) ExecOrDie(paths.back(), "CREATE INDEX M ON MimeTypes (FileType)");
    const char* path = paths.back().c_str();
    RegisterTimed(std::string("Settings/MimeTypes of 40 rows/") + variant, [=] {
      Call(path, kPlain, PrepareV2OnText,
           "SELECT MimeType FROM MimeTypes WHERE FileType = ?1", "ext17");
    });
  }
}

// The single-contact join as the export writes it, and with the join order
// forced: whether the planner's search is what its compile costs.
void RegisterJoinOrder() {
  static const std::string path = WorkingCopy(10000, "join");
  static const std::string owner = OwnerId(417), user = ContactUserId(4417),
                           guid = DeviceGuid(4417);
  const std::string columns =
      "SELECT Contacts.ContactID, Contacts.TolvexUserID, Contacts.DisplayName, "
      "Contacts.TolvexContactUserID, Contacts.TWSContactRecordID, Contacts.EmailAddress, "
      "Contacts.BlockNotification, Contacts.ContactStatus, Contacts.ContactPubKey, "
      "Devices.DeviceGUID, Devices.PublicIP, Devices.Port, Devices.NetManagerIP, "
      "Devices.NetManagerPort, Contacts.LastVisitDateTime, Contacts.IsRegistered, "
      "Contacts.IsOnline, Devices.PrivateIP, Devices.DeviceFriendlyName FROM ";
  const std::string where =
      " WHERE Contacts.TolvexContactUserID LIKE ?1 AND Contacts.TolvexUserID LIKE ?2"
      " AND Devices.DeviceGUID = ?3 AND Contacts.ContactID = Contact_Devices.FK_ContactID"
      " AND Devices.DeviceID = Contact_Devices.FK_DeviceID";
  static const std::string asWritten = columns + "Contacts, Devices, Contact_Devices" + where;
  // SQLite does not reorder tables around CROSS JOIN, so Devices is the outer loop, then
  // Contact_Devices, then Contacts. Columns and conditions are the same in both texts, which
  // leaves the join order as the only difference.
  static const std::string forced =
      columns + "Devices CROSS JOIN Contact_Devices CROSS JOIN Contacts" + where;
  for (const std::string* sql : {&asWritten, &forced}) {
    RegisterTimed(std::string("Settings/contact join/") +
                      (sql == &asWritten ? "as written" : "order forced"),
                  [sql] {
                    // The arguments follow the parameter numbers: ?1 is the contact's user, ?2 the
                    // owner and ?3 the device GUID.
                    Call(path.c_str(), kPlain, PrepareV2OnText, sql->c_str(), user.c_str(),
                         owner.c_str(), guid.c_str());
                  });
  }
}

}  // namespace

// Registration also builds the database files, so that work happens here and not inside the timed
// calls. Call it once: the path lists are static and would go on growing, and the MIME type
// variant is chosen by list size.
void RegisterSettings() {
  RegisterJournalModes();
  RegisterPrepareCalls();
  RegisterIndexCosts();
  RegisterMimeTypeIndex();
  RegisterJoinOrder();
}

}  // namespace bench
