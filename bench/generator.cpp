/*
 * Builds the SQLite files that the benchmarks run on, with rows computed from their index alone,
 * so equal item counts give equal content. ScaleDatabase returns a cached file when its name
 * matches the schema and generator version; otherwise it has Fill write the row counts from
 * ShapeFor into a temporary file and renames that at the end. The id functions are used both by
 * Fill and by benchmarks, which can therefore name an existing row without querying for it.
 * Indexes start at 0 and row ids at 1.
 */
#include "generator.h"

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <vector>

#include "support.h"

namespace bench {
namespace {

// Bump when the generated rows change, so cached files are made again.
constexpr int kGeneratorVersion = 1;

// Overflow of the multiplication wraps at 64 bits, which is defined for unsigned types. The result
// is the same in every run, which std::hash does not promise and the cached file names depend on.
std::uint64_t Fnv1a(const std::string& text, std::uint64_t h = 1469598103934665603ull) {
  for (unsigned char c : text) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

// format must hold exactly one conversion for a long long, such as %lld. Text beyond 63 characters
// would be cut; the public keys in Fill, at 47, are within that.
std::string Format(const char* format, long long value) {
  char buf[64];
  std::snprintf(buf, sizeof buf, format, value);
  return buf;
}

// One prepared statement, reused for many rows: bind by position, then Run. The bindings return
// the object so that a row can be written as one chain. Any failure to prepare or insert ends the
// program with status 2, so no incomplete file gets renamed into use.
class Insert {
 public:
  Insert(sqlite3* db, const char* sql) {
    if (sqlite3_prepare_v2(db, sql, -1, &st_, nullptr) != SQLITE_OK) {
      std::cerr << "generator: " << sqlite3_errmsg(db) << " in " << sql << "\n";
      std::exit(2);
    }
  }
  ~Insert() { sqlite3_finalize(st_); }
  Insert(const Insert&) = delete;
  Insert& operator=(const Insert&) = delete;

  Insert& Text(int position, const std::string& value) {
    // SQLITE_TRANSIENT makes SQLite copy the text, so value may be a temporary although the
    // binding outlasts this call.
    sqlite3_bind_text(st_, position, value.c_str(), static_cast<int>(value.size()),
                      SQLITE_TRANSIENT);
    return *this;
  }
  Insert& Int(int position, long long value) {
    sqlite3_bind_int64(st_, position, value);
    return *this;
  }
  void Run() {
    if (sqlite3_step(st_) != SQLITE_DONE) {
      std::cerr << "generator: " << sqlite3_errmsg(sqlite3_db_handle(st_)) << "\n";
      std::exit(2);
    }
    // Makes the statement ready for the next row. A reset keeps the bindings, so a parameter not
    // bound again would repeat the previous row's value.
    sqlite3_reset(st_);
  }

 private:
  sqlite3_stmt* st_ = nullptr;
};

void Fill(sqlite3* db, const Shape& s) {
  Insert item(db,
              "INSERT INTO Items (ID, TUserID, Security, LocalPath, FileHash, DisplayName,"
              " IsDirectory, NewFileHash, LastModified, Created, FileSize, Comment, ThumbNail,"
              " ThumbNailSize) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?9, ?10, ?11, '', '0')");
  for (int i = 0; i < s.items; ++i) {
    const int owner = i % kOwners;
    const std::string name = Format("file%07lld.dat", i);
    // One item in fifty has no hash, as clients store them.
    const std::string hash = i % 50 == 49 ? "(null)" : ItemHash(i);
    item.Int(1, i + 1)
        .Text(2, OwnerId(owner))
        .Text(3, std::to_string(i % 3))
        .Text(4, "/home/" + OwnerId(owner) + "/shared/" + name)
        .Text(5, hash)
        .Text(6, name)
        .Text(7, i % 10 == 0 ? "1" : "0")
        .Text(8, hash)
        .Text(9, "2026-01-01 12:00:00")
        .Text(10, std::to_string(1000 + i % 100000))
        .Text(11, Format("comment %lld", i))
        .Run();
  }
  Insert linkSet(db, "INSERT INTO LinkSets (ID, LinkSetHash) VALUES (?1, ?2)");
  for (int i = 0; i < s.linkSets; ++i) linkSet.Int(1, i + 1).Text(2, LinkSetHash(i)).Run();

  Insert contact(db,
                 "INSERT INTO Contacts (ContactID, TolvexUserID, DisplayName,"
                 " TolvexContactUserID, TWSContactRecordID, EmailAddress, BlockNotification,"
                 " ContactStatus, ContactPubKey, LastVisitDateTime, IsRegistered, IsOnline)"
                 " VALUES (?1, ?2, ?3, ?4, ?5, ?6, '0', 'active', ?7, '2026-01-01 12:00:00',"
                 " '1', '0')");
  Insert device(db,
                "INSERT INTO Devices (DeviceID, DeviceGUID, PrivateIP, PublicIP, Port,"
                " NetManagerIP, NetManagerPort, DeviceFriendlyName)"
                " VALUES (?1, ?2, '10.0.0.2', '203.0.113.7', '4040', '198.51.100.1', '4041', ?3)");
  // ?1 serves both columns, so contact n is linked to device n.
  Insert link(db, "INSERT INTO Contact_Devices (FK_DeviceID, FK_ContactID) VALUES (?1, ?1)");
  for (int i = 0; i < s.contacts; ++i) {
    contact.Int(1, i + 1)
        .Text(2, OwnerId(i % kOwners))
        .Text(3, Format("Contact %lld", i))
        .Text(4, ContactUserId(i))
        .Text(5, std::to_string(500000 + i))
        .Text(6, ContactEmail(i))
        .Text(7, Format("pubkey-%040lld", i))
        .Run();
    device.Int(1, i + 1).Text(2, DeviceGuid(i)).Text(3, Format("device %lld", i)).Run();
    link.Int(1, i + 1).Run();
  }
  Insert group(db, "INSERT INTO Groups (GroupID, TUserID, GroupName) VALUES (?1, ?2, ?3)");
  for (int i = 0; i < s.groups; ++i) {
    group.Int(1, i + 1).Text(2, OwnerId(i % kOwners)).Text(3, Format("group%06lld", i)).Run();
  }
  // Every contact and item in a group of its owner, every fourth item shared
  // with a contact of its owner (the counts are multiples of kOwners).
  Insert contactInGroup(db,
                        "INSERT INTO GLICP (TUserID, FK_Contact, FK_Group) VALUES (?1, ?2, ?3)");
  for (int i = 0; i < s.contacts; ++i) {
    // The number of groups is a multiple of kOwners, so the remainder keeps the owner: with 5000
    // groups, index 12417 falls to group index 2417, also of owner 417, whose row id is 2418.
    contactInGroup.Text(1, OwnerId(i % kOwners)).Int(2, i + 1).Int(3, i % s.groups + 1).Run();
  }
  Insert itemInGroup(db, "INSERT INTO GLICP (TUserID, FK_Group, FK_Item) VALUES (?1, ?2, ?3)");
  Insert itemWithContact(db,
                         "INSERT INTO GLICP (TUserID, FK_Contact, FK_Item) VALUES (?1, ?2, ?3)");
  for (int i = 0; i < s.items; ++i) {
    itemInGroup.Text(1, OwnerId(i % kOwners)).Int(2, i % s.groups + 1).Int(3, i + 1).Run();
    if (i % 4 == 0) {
      itemWithContact.Text(1, OwnerId(i % kOwners)).Int(2, i % s.contacts + 1).Int(3, i + 1).Run();
    }
  }
  // The presentation content and a few properties.
  Insert mime(db, "INSERT INTO MimeTypes (FileType, MimeType) VALUES (?1, ?2)");
  for (int i = 0; i < 40; ++i) {
    mime.Text(1, Format("ext%02lld", i)).Text(2, Format("application/x-type%02lld", i)).Run();
  }
  Insert property(db, "INSERT INTO AppProperties (Name, Value) VALUES (?1, ?2)");
  for (int i = 0; i < 50; ++i) {
    property.Text(1, Format("setting%02lld", i)).Text(2, Format("value of setting %lld", i)).Run();
  }
}

}  // namespace

// With a thousand owners, 100000 items are 100 per owner, giving 25 contacts and 5 groups each:
// 25000 contacts, 5000 groups and 1000 link sets. The minimum of one per owner also keeps Fill
// from taking a remainder by zero on small files.
Shape ShapeFor(int items) {
  const int perOwner = items / kOwners;
  Shape s{};
  s.items = items;
  s.contacts = kOwners * std::max(1, perOwner / 4);
  s.groups = kOwners * std::max(1, perOwner / 20);
  s.linkSets = std::max(10, items / 100);
  return s;
}

std::string OwnerId(int owner) { return Format("user%04lld", owner); }

std::string ItemHash(int item) {
  // 40 hex digits, as a content hash reads.
  const std::uint64_t a = Fnv1a(std::to_string(item));
  const std::uint64_t b = Fnv1a("b" + std::to_string(item));
  char buf[48];
  // The last eight digits are the item number itself, so two items can never share a hash: 12417
  // ends in 00003081.
  std::snprintf(buf, sizeof buf, "%016" PRIx64 "%016" PRIx64 "%08x", a, b,
                static_cast<unsigned>(item));
  return buf;
}

std::string ContactUserId(int contact) { return Format("contact%07lld", contact); }
std::string ContactEmail(int contact) { return Format("contact%07lld@example.org", contact); }
std::string DeviceGuid(int device) {
  return Format("6f1c2d3e-0000-4000-8000-%012lld", device);
}
// The large offset and the prefix keep link set hashes apart from item hashes, so a lookup cannot
// match both tables.
std::string LinkSetHash(int linkSet) { return "ls" + ItemHash(linkSet + 100000000); }

// Maps k to a scattered index below n: for n = 1000, k = 0, 1, 2 give 13, 932, 851. The product is
// taken in long long because it would overflow an int from k = 271182 on.
int Spread(int k, int n) {
  // A full-period walk for any n: 7919 is prime and larger than the step.
  return static_cast<int>((static_cast<long long>(k) * 7919 + 13) % n);
}

std::string ScaleDatabase(int items) {
  const std::string schema = SchemaSql();
  char key[32];
  std::snprintf(key, sizeof key, "%016" PRIx64,
                Fnv1a(schema + "#" + std::to_string(kGeneratorVersion)));
  const std::string path = DataDir() + "/scale-" + std::to_string(items) + "-" + key + ".db";
  // A file under this name is complete, because it gets the name only by the rename at the end.
  if (std::filesystem::exists(path)) return path;
  // Files made for another schema or generator are of no further use.
  const std::string stale = "scale-" + std::to_string(items) + "-";
  for (const auto& entry : std::filesystem::directory_iterator(DataDir())) {
    const std::string name = entry.path().filename().string();
    // The dash that ends the prefix keeps 100000 from matching files of 1000000 items. Temporary
    // files left by an interrupted build start the same way and go too.
    if (name.rfind(stale, 0) == 0) std::filesystem::remove(entry.path());
  }

  const auto start = std::chrono::steady_clock::now();
  const std::string building = path + ".building";
  CreateDatabase(building, schema);
  // Read before the fill switches journaling off, so that the finished file can be given its own
  // mode again.
  const std::string mode = JournalMode(building);
  sqlite3* db = nullptr;
  sqlite3_open(building.c_str(), &db);
  // Speed over durability: a crash can spoil only the temporary file. The negative cache size is
  // in KiB, so 262144 means 256 MiB.
  ExecOrDie(db, "PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF;"
                " PRAGMA cache_size = -262144; BEGIN");
  Fill(db, ShapeFor(items));
  // The commit has to come first, as SQLite does not change the journal mode inside a transaction.
  ExecOrDie(db, "COMMIT; PRAGMA journal_mode = " + mode);
  sqlite3_close(db);
  // The rename moves the main file alone, so a leftover log would stay behind under the old name.
  // Closing the last connection has already moved its content into the main file.
  RemoveDatabase(building + "-wal");
  std::filesystem::rename(building, path);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::cerr << "generated " << path << " in " << seconds << " s\n";
  return path;
}

}  // namespace bench
