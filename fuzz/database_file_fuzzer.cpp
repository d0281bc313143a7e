// A hostile or damaged database file: each input starts from an image of a
// seeded file, rewrites entries of its schema, runs SQL of its own on it
// (triggers, views, tables), overwrites bytes of its pages, and then calls
// exports on it, each with its fallback arguments or other ids, in the
// order the input gives. Whatever the file holds, every call must answer a
// result its export documents, keep to its buffer, release every connection
// and statement, and return within the bound that the library sets for its
// statements. The file lives in memory, as for the export-sequence target.
//
// The input is a list of records, each a tag byte and its operands:
//   0 schema  entry (1 byte, by rowid order), length (2), SQL text
//   1 script  length (2), SQL run on the file as it is
//   2 bytes   offset (4, big-endian, modulo the file), length (1), bytes
//             that overwrite the file there
//   3 call    export (1, catalogue order), variant (1): which ids it gets
// The first byte picks the image. fuzz/make_database_file_seeds.py writes
// the seed corpus in this form.
#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "checked_call.h"
#include "db/CSqlStatement.h"
#include "engine_heap.h"
#include "reliability/catalogue.h"
#include "reliability/memory_vfs.h"
#include "support/store_test.h"

namespace {

using namespace tvx_test::rel;
using tvx_fuzz::Check;
using Clock = std::chrono::steady_clock;

// The library's bound on a statement's run, shortened from its minutes so
// that a file made to loop costs a second, not the run.
constexpr auto kStatementBound = std::chrono::seconds(1);
// The longest a call may take: past that bound, with room for the calls
// that run several statements.
constexpr auto kCallBound = std::chrono::seconds(75);
// The harness's own SQL is no code under test: it is cut short early.
constexpr auto kScriptBound = std::chrono::milliseconds(200);

std::string g_dir;
std::string g_db;
std::vector<std::string> g_images;
std::size_t g_engineBlocks = 0;

// The input, read front to back; what runs out reads as zero.
class Reader {
 public:
  Reader(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool more() const { return at_ < size_; }
  unsigned Byte() { return at_ < size_ ? data_[at_++] : 0; }
  unsigned Number(int bytes) {
    unsigned value = 0;
    for (int k = 0; k < bytes; ++k) value = value << 8 | Byte();
    return value;
  }
  std::string Text(std::size_t length) {
    length = std::min(length, size_ - at_);
    std::string text(reinterpret_cast<const char*>(data_ + at_), length);
    at_ += length;
    return text;
  }

 private:
  const uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

// A connection of the harness, for the input's schema entries and scripts.
class Editor {
 public:
  ~Editor() { Close(); }
  sqlite3* get() {
    if (db_ == nullptr) {
      if (sqlite3_open(g_db.c_str(), &db_) != SQLITE_OK) {
        Close();
        return nullptr;
      }
      sqlite3_progress_handler(db_, 1000, &Editor::PastBound, &started_);
      sqlite3_limit(db_, SQLITE_LIMIT_LENGTH, 1 << 20);
    }
    started_ = Clock::now();
    return db_;
  }
  void Close() {
    sqlite3_close_v2(db_);
    db_ = nullptr;
  }

 private:
  static int PastBound(void* started) {
    return Clock::now() - *static_cast<Clock::time_point*>(started) > kScriptBound;
  }
  sqlite3* db_ = nullptr;
  Clock::time_point started_;
};

void ReplaceSchemaEntry(sqlite3* db, unsigned entry, const std::string& sql) {
  sqlite3_exec(db, "PRAGMA writable_schema = ON", nullptr, nullptr, nullptr);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db,
                     "UPDATE sqlite_master SET sql = ?1 WHERE rowid = (SELECT rowid FROM "
                     "sqlite_master ORDER BY rowid LIMIT 1 OFFSET ?2)",
                     -1, &st, nullptr);
  sqlite3_bind_text(st, 1, sql.data(), static_cast<int>(sql.size()), SQLITE_TRANSIENT);
  sqlite3_bind_int(st, 2, static_cast<int>(entry));
  sqlite3_step(st);
  sqlite3_finalize(st);
  sqlite3_exec(db, "PRAGMA writable_schema = OFF", nullptr, nullptr, nullptr);
}

void Overwrite(std::size_t offset, const std::string& bytes) {
  std::optional<std::string> file = tvx_test::memfs::Get(g_db);
  if (!file || file->empty()) return;
  offset %= file->size();
  file->replace(offset, std::min(bytes.size(), file->size() - offset), bytes);
  tvx_test::memfs::Put(g_db, *std::move(file));
}

void CallExport(unsigned which, unsigned variant) {
  const auto& all = Catalogue();
  const Export& e = all[which % all.size()];
  Call c = MakeCall(e, g_db, tvx_fuzz::BufferFor(e).data());
  // Ids of the seeded rows, of rows that a grown file has, and past them.
  static const int kIds[] = {1, 2, 3, 40, 250, INT_MAX, 0, -1};
  if (variant != 0) {
    for (std::size_t k = 0; k < c.ints.size(); ++k) {
      c.ints[k] = kIds[(variant >> (3 * (k % 2))) % 8];
    }
  }
  const auto started = Clock::now();
  tvx_fuzz::CheckedCall(e, c, tvx_fuzz::SecondCall::kMayGrow);
  Check(Clock::now() - started < kCallBound, "ran past the bound", e.name);
}

// The reference database with many rows besides the seeded ones, so that
// its tables span interior and overflow pages.
void AddRows(const std::string& db) {
  std::string rows = "BEGIN;";
  for (int k = 2; k <= 300; ++k) {
    const std::string n = std::to_string(k);
    rows +=
        "INSERT INTO Items (TUserID, Security, LocalPath, FileHash, DisplayName, IsDirectory,"
        " NewFileHash, LastModified, Created, FileSize, Comment, ThumbNail, ThumbNailSize)"
        " VALUES ('alice', '" +
        std::to_string(k % 3) + "', 'C:/files/" + n + "', 'h" + n + "', 'file " + n + "', '" +
        std::to_string(k % 7 == 0) +
        "', '', '2024-01-01',"
        " '2024-01-01', '" +
        n + "', printf('%.*c', " + std::to_string(k * 7 % 1500) + ", 'c'), 'QUJD', '3');";
    if (k <= 60) {
      rows += "INSERT INTO Contacts VALUES (" + n + ", 'alice', 'Name " + n + "', 'user" + n +
              "', 'tws', 'u" + n +
              "@example.org', '0', 'online', 'key', '2024-01-01', '1', '1');"
              "INSERT INTO Devices VALUES (" +
              n + ", 'guid-" + n + "', '10.0.0." + n + "', '192.0.2." + n +
              "', '4000', '192.0.2.1', '4001', 'device " + n +
              "');"
              "INSERT INTO Contact_Devices (FK_ContactID, FK_DeviceID) VALUES (" +
              n + ", " + n +
              ");"
              "INSERT INTO Groups VALUES (" +
              n + ", 'alice', 'group " + n +
              "');"
              "INSERT INTO GLICP (TUserID, FK_Contact, FK_Group) VALUES ('alice', " +
              n + ", " + n +
              ");"
              "INSERT INTO GLICP (TUserID, FK_Item, FK_Group) VALUES ('alice', " +
              n + ", 1);";
    }
  }
  tvx_test::Exec(db, rows + "COMMIT;");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  tvx_fuzz::UseEngineHeap();
  tvx::SetStatementTimeBound(kStatementBound);
  g_dir = tvx_fuzz::ScratchDirectory();
  struct Seed {
    const char* name;
    const char* mode;
    bool grown;
  } seeds[] = {{"wal", "WAL", false}, {"delete", "DELETE", false}, {"grown", "DELETE", true}};
  for (const Seed& s : seeds) {
    const std::string dir = g_dir + "/" + s.name;
    ::mkdir(dir.c_str(), 0755);
    const std::string db = SeedDatabase(dir, s.mode);
    if (s.grown) AddRows(db);
    g_images.push_back(tvx_test::ReadFile(db));
  }
  g_db = tvx_fuzz::WorkDatabase(g_dir, g_dir + "/wal");
  tvx_test::memfs::Install();
  g_engineBlocks = tvx_fuzz::EngineBlocksInUse();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader in(data, size);
  tvx_test::memfs::Put(g_db, g_images[in.Byte() % g_images.size()]);
  Editor editor;
  for (int record = 0; record < 32 && in.more(); ++record) {
    const unsigned tag = in.Byte() % 4;
    if (tag == 0 || tag == 1) {
      const unsigned entry = tag == 0 ? in.Byte() : 0;
      const std::string sql = in.Text(in.Number(2));
      if (sqlite3* db = editor.get()) {
        if (tag == 0) {
          ReplaceSchemaEntry(db, entry, sql);
        } else {
          sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
        }
      }
      continue;
    }
    // Bytes and calls meet the file as the connection left it, closed.
    editor.Close();
    if (tag == 2) {
      const std::size_t offset = in.Number(4);
      Overwrite(offset, in.Text(in.Byte()));
    } else {
      const unsigned which = in.Byte();
      CallExport(which, in.Byte());
    }
  }
  editor.Close();
  Check(tvx_fuzz::EngineBlocksInUse() == g_engineBlocks, "a connection or statement left open",
        "sequence");
  tvx_test::memfs::Clear();
  return 0;
}
