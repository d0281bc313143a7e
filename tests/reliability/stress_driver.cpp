// A client process for the stress tests, on POSIX (the library linked in) and
// on Windows (the DLL, as a host links it). Commands:
//
//   work DBS WRITER THREADS ROUNDS FILE REPORT [tolerant] [sessions]
//     THREADS threads each run ROUNDS rounds of writes (AddLink, SetThumbNail,
//     AddGroup, AddItemToGroup, AddContact, SetPropertyValue) and reads of
//     what they wrote, every key unique to writer, thread and round. DBS is
//     one database path or several joined by '|'; thread t works on the
//     (t mod count)-th. The report says how many calls ran, which answers
//     were wrong and how many notices were shown; REPORT.acks lists, per
//     round, the file and the writes that the library acknowledged. With
//     "tolerant", a write may fail with a failure result that its export
//     documents (the file was out of reach), and reads are not compared.
//     With "sessions", the even threads work in a session on their file,
//     each odd round of theirs one batch.
//
//   hold DB SECONDS BEGIN
//     Opens DB, starts a write transaction with BEGIN (IMMEDIATE or
//     EXCLUSIVE) and a write, prints "held", keeps it for SECONDS seconds,
//     commits and prints "released".
//
//   batch DB ROWS MARKER
//     Opens a session on DB, writes a property on its own, begins a batch,
//     writes ROWS properties of 4 KiB and a group in it, makes the file
//     MARKER and waits, the batch open, to be killed.
//
//   run DIR FILES WRITERS THREADS ROUNDS [HOLD_MS] [sessions]
//     The whole test in one command: makes FILES databases in DIR from the
//     reference schema, runs WRITERS work processes with THREADS threads
//     each over all of them and checks the files afterwards (see Verify).
//     With HOLD_MS (Windows), this process meanwhile opens the first file
//     without sharing, as antivirus and backup tools do, and keeps it for
//     HOLD_MS milliseconds: as the writers start, and again whenever no one
//     has it open; the writers run tolerant. Prints what it saw; exit 0 when
//     everything held.
//
//   holds DIR (Windows)
//     Holds without sharing of 0.2, 1 and 3 s on the database and of 1 s on
//     its journal against writers on four threads: no write refused, no
//     notice, every write there; a 3 s hold past the wait shortened to 1 s
//     by the test hook TOLVEXSTORE_TEST_HOLD_TIMEOUT_MS: writes refused
//     after the wait, nothing acknowledged lost, the file sound.
//
//   readonly DIR make|check (Windows)
//     A file that cannot be written for good: the write refused at once, as
//     before, and the file still read (see ReadOnly).
//
//   ride DIR [journal] (Windows)
//     How long a hold without sharing the library rides out: for holds of
//     0.1 to 5 s, another handle keeps DIR/ride.db (or its journal) while
//     SetPropertyValue and GetPropertyValue meet it; prints what they
//     answered and when.
#ifdef _WIN32
#  include <windows.h>
// windows.h first.
#  include <shellapi.h>
#endif
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "reliability/base64.h"
#include "reliability/child_process.h"
#include "tolvexstore.h"
#ifdef _WIN32
#  include "support/import_table.h"
#else
#  include "platform/platform.h"
#endif

namespace {

#ifndef _WIN32
std::string g_self;  // this program, for its children
#endif

using Clock = std::chrono::steady_clock;

std::atomic<long> g_calls{0};
std::atomic<long> g_notices{0};
std::atomic<long> g_noWaitBusy{0};
std::atomic<long> g_refused{0};
std::mutex g_failuresMutex;
std::vector<std::string> g_failures;
std::vector<std::string> g_acks;
bool g_tolerant = false;

void Fail(const std::string& what) {
  std::lock_guard<std::mutex> lock(g_failuresMutex);
  g_failures.push_back(what);
}

std::string g_lastNotice;

void CountNotice(const std::string& text) {
  ++g_notices;
  if (!g_tolerant) Fail("notice: " + text.substr(0, 200));
  std::lock_guard<std::mutex> lock(g_failuresMutex);
  g_lastNotice = text.substr(0, 200);
}

#ifdef _WIN32
int WINAPI CountMessageBox(HWND, LPCSTR text, LPCSTR, UINT) {
  CountNotice(text == nullptr ? "" : text);
  return IDOK;
}

// The library's notices are message boxes: counted here, never shown.
bool CatchNotices() {
  HMODULE library = ::GetModuleHandleA("tolvexstore.dll");
  return library != nullptr &&
         tvx_test::ReplaceImport(library, "user32.dll", "MessageBoxA",
                                 reinterpret_cast<void*>(&CountMessageBox)) != nullptr;
}
#else
void CountPlatformNotice(tvx::platform::NoticeStyle, const std::string&, const std::string& text) {
  CountNotice(text);
}

bool CatchNotices() {
  tvx::platform::SetNoticeSink(&CountPlatformNotice);
  return true;
}
#endif

std::vector<std::string> Split(const std::string& list, char separator) {
  std::vector<std::string> parts;
  std::size_t from = 0;
  for (std::size_t at; (at = list.find(separator, from)) != std::string::npos; from = at + 1) {
    parts.push_back(list.substr(from, at - from));
  }
  parts.push_back(list.substr(from));
  return parts;
}

// Writable copies of strings, for the exports that take char* or char**.
struct Strings {
  explicit Strings(std::initializer_list<std::string> values) : held(values) {
    for (std::string& s : held) pointers.push_back(s.data());
  }
  char** data() { return pointers.data(); }
  char* operator[](std::size_t k) { return pointers[k]; }
  std::vector<std::string> held;
  std::vector<char*> pointers;
};

// A listing through the size query: flag 0, and while it does not fit, flag
// 1 into exactly the length + 1 bytes it was told (the text is built again
// and may have grown in between; it then answers its new length).
bool Listing(const std::function<int(char*, int)>& call, std::string* text) {
  std::vector<char> buffer(TVX_OUTPUT_LIMIT);
  int r = call(buffer.data(), 0);
  ++g_calls;
  for (int tries = 0; r > 0 && tries < 100; ++tries) {
    buffer.assign(static_cast<std::size_t>(r) + 1, '\0');
    r = call(buffer.data(), 1);
    ++g_calls;
  }
  *text = buffer.data();
  return r == 0;
}

// The writes of a round, as bits of its acknowledgement.
enum Ack : unsigned { kItem = 1, kGroup = 2, kMembership = 4, kContact = 8, kProperty = 16 };

bool OneOf(int r, std::initializer_list<int> values) {
  for (int v : values) {
    if (r == v) return true;
  }
  return false;
}

// With batched (the thread has a session on db), the round's writes are one
// batch, acknowledged only once CommitBatch has answered.
void Round(const std::string& db, std::size_t dbIndex, const std::string& file,
           const std::string& tag, bool batched) {
  const char* path = db.c_str();
  if (batched && BeginBatch(path) != TVX_DONE) Fail(tag + ": BeginBatch");
  auto check = [&tag](bool ok, const std::string& what) {
    if (!ok) Fail(tag + ": " + what);
    ++g_calls;
  };
  unsigned acked = 0;
  // A write succeeds, or (tolerant) fails with a failure result it documents.
  auto wrote = [&](int r, unsigned bit, std::initializer_list<int> failures, const char* name) {
    ++g_calls;
    if (r > 0) {
      acked |= bit;
    } else if (g_tolerant && OneOf(r, failures)) {
      ++g_refused;
    } else {
      Fail(tag + ": " + name + " " + std::to_string(r));
    }
    return r > 0;
  };

  Strings item({"Stress", "1", file, "hash-" + tag, "name-" + tag, "0", "", "2024-01-01",
                "2024-01-01", "12", "comment " + tag, "", "0"});
  const int itemId = AddLink(path, item.data());
  wrote(itemId, kItem, {0, -3, -6, -7, -8, -9}, "AddLink");
  const std::string image = "image of " + tag;
  SetThumbNail(path, itemId, image.data(), static_cast<int>(image.size()));
  ++g_calls;
  Strings group({"Stress", "group-" + tag});
  const int groupId = AddGroup(path, group.data());
  wrote(groupId, kGroup, {0}, "AddGroup");
  Strings owner({"Stress"});
  if ((acked & (kItem | kGroup)) == (kItem | kGroup)) {
    wrote(AddItemToGroup(owner[0], itemId, groupId, path), kMembership, {-1, -2}, "AddItemToGroup");
  }
  Strings contact({"Stress", "Name " + tag, "User-" + tag, "tws", "mail-" + tag + "@example.org",
                   "0", "status-" + tag, "key", "guid-" + tag, "192.0.2.1", "4000", "192.0.2.2",
                   "4001", "2024-01-01", "1", "1", "10.0.0.1", "device " + tag});
  wrote(AddContact(path, contact.data()), kContact, {0}, "AddContact");
  wrote(SetPropertyValue(("prop-" + tag).c_str(), ("value-" + tag).c_str(), path), kProperty, {0},
        "SetPropertyValue");
  if (batched) {
    const int committed = CommitBatch(path);
    ++g_calls;
    if (committed != TVX_DONE) {
      Fail(tag + ": CommitBatch " + std::to_string(committed));
      acked = 0;
    }
  }
  {
    std::lock_guard<std::mutex> lock(g_failuresMutex);
    g_acks.push_back(tag + " " + std::to_string(dbIndex) + " " + std::to_string(acked));
  }
  if (g_tolerant) return;

  // Reads of what this round wrote, and listings over everything.
  std::vector<char> out(TVX_OUTPUT_LIMIT);
  int r = GetPropertyValue(out.data(), ("prop-" + tag).c_str(), path);
  check(r == 0 && out.data() == "value-" + tag, "GetPropertyValue " + std::string(out.data()));
  r = ItemFromHash(out.data(), ("hash-" + tag).c_str(), path, owner[0], 0);
  check(r == 0 && std::strstr(out.data(), ("comment " + tag).c_str()) != nullptr,
        "ItemFromHash " + std::string(out.data()).substr(0, 80));
  r = WhatIsID(itemId, path);
  check(r == 0, "WhatIsID " + std::to_string(r));
  Strings who({"Stress", "User-" + tag});
  r = GetContactStatus(out.data(), who[0], who[1], path, 0);
  check(r == 0 && out.data() == "status-" + tag, "GetContactStatus " + std::string(out.data()));
  r = GetSingleContactUser(out.data(), who[0], who[1], ("guid-" + tag).c_str(), path, 0);
  check(r == 0 && std::strstr(out.data(), ("device " + tag).c_str()) != nullptr,
        "GetSingleContactUser " + std::string(out.data()).substr(0, 80));
  std::string text;
  check(Listing([&](char* b, int f) { return ListContacts(b, owner[0], path, f); }, &text) &&
            text.find("User-" + tag) == std::string::npos &&
            text.find("user-" + tag) != std::string::npos,
        "ListContacts");
  check(Listing([&](char* b, int f) { return GetGroupsByOwner(b, owner[0], path, f); }, &text) &&
            text.find("group-" + tag) != std::string::npos,
        "GetGroupsByOwner");
  check(
      Listing([&](char* b, int f) { return ListItems(b, owner[0], groupId, 4, path, f); }, &text) &&
          text.rfind("14\x1c"
                     "1\x1c",
                     0) == 0 &&
          text.find("hash-" + tag) != std::string::npos,
      "ListItems " + text.substr(0, 80));
  check(Listing(
            [&](char* b, int f) {
              return GetListForContact(b, "root", owner[0], who[1], "", 1, 3, path, f);
            },
            &text) &&
            text.rfind("root\x1c"
                       "12\x1c",
                       0) == 0,
        "GetListForContact " + text.substr(0, 40));
  // These three never wait for a busy file: a busy answer is no failure.
  r = GetThumbNail(out.data(), ("hash-" + tag).c_str(), path, 0);
  ++g_calls;
  if (!(r == 0 && out.data() == tvx_test::Base64(image))) {
    const bool busy = (r == 0 && std::strcmp(out.data(), "(null)") == 0) ||
                      (r == -1 && std::strcmp(out.data(), "!NO VALUE!") == 0);
    if (!busy) Fail(tag + ": GetThumbNail " + std::string(out.data()).substr(0, 80));
    ++g_noWaitBusy;
  }
  r = GetFileNumber(owner[0], path);
  ++g_calls;
  if (r <= 0) ++g_noWaitBusy;
}

// Trace lines are not what these processes are about.
bool DropStdout() {
#ifdef _WIN32
  return std::freopen("NUL", "w", stdout) != nullptr;
#else
  return std::freopen("/dev/null", "w", stdout) != nullptr;
#endif
}

std::string RoundTag(const std::string& writer, int thread, int round) {
  return "w" + writer + "t" + std::to_string(thread) + "r" + std::to_string(round);
}

// Whether one of the words from argv[from] on is word.
bool Given(int argc, char** argv, int from, const char* word) {
  for (int k = from; k < argc; ++k) {
    if (std::strcmp(argv[k], word) == 0) return true;
  }
  return false;
}

int Work(int argc, char** argv) {
  if (argc < 8 || argc > 10) return 64;
  const std::vector<std::string> dbs = Split(argv[2], '|');
  const std::string writer = argv[3];
  const int threads = std::atoi(argv[4]);
  const int rounds = std::atoi(argv[5]);
  const std::string file = argv[6];
  const std::string report = argv[7];
  g_tolerant = Given(argc, argv, 8, "tolerant");
  // Every other thread works in a session, every other round of it a batch.
  const bool sessions = Given(argc, argv, 8, "sessions");
  if (!CatchNotices()) return 67;
  if (!DropStdout()) return 65;

  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      const std::size_t k = static_cast<std::size_t>(t) % dbs.size();
      const bool session = sessions && t % 2 == 0;
      if (session && OpenSession(dbs[k].c_str()) != TVX_DONE) Fail("OpenSession");
      for (int r = 0; r < rounds; ++r) {
        Round(dbs[k], k, file, RoundTag(writer, t, r), session && r % 2 == 1);
      }
      if (session && CloseSession(dbs[k].c_str()) != TVX_DONE) Fail("CloseSession");
    });
  }
  for (std::thread& th : pool) th.join();

  std::ofstream out(std::filesystem::u8path(report));
  out << "calls " << g_calls << "\nnotices " << g_notices << "\nfailures " << g_failures.size()
      << "\nbusy " << g_noWaitBusy << "\nrefused " << g_refused << "\n";
  for (std::size_t k = 0; k < g_failures.size() && k < 20; ++k) out << g_failures[k] << "\n";
  std::ofstream acks(std::filesystem::u8path(report + ".acks"));
  for (const std::string& line : g_acks) acks << line << "\n";
  return out && acks ? 0 : 66;
}

int Hold(int argc, char** argv) {
  if (argc != 5) return 64;
  sqlite3* db = nullptr;
  if (sqlite3_open(argv[2], &db) != SQLITE_OK) return 65;
  sqlite3_busy_timeout(db, 10000);
  const std::string begin = std::string("BEGIN ") + argv[4];
  if (sqlite3_exec(db, begin.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK ||
      sqlite3_exec(db, "INSERT INTO AppProperties (Name, Value) VALUES ('held', 'by another')",
                   nullptr, nullptr, nullptr) != SQLITE_OK) {
    return 66;
  }
  std::printf("held\n");
  std::fflush(stdout);
  std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(argv[3]) * 1000));
  const int rc = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  std::printf("released\n");
  std::fflush(stdout);
  return rc == SQLITE_OK ? 0 : 67;
}

int KilledInABatch(int argc, char** argv) {
  if (argc != 5) return 64;
  if (!CatchNotices() || !DropStdout()) return 65;
  const char* db = argv[2];
  const int rows = std::atoi(argv[3]);
  if (OpenSession(db) != TVX_DONE || SetPropertyValue("before", "the batch", db) <= 0 ||
      BeginBatch(db) != TVX_DONE) {
    return 66;
  }
  const std::string value(4096, 'v');
  for (int k = 0; k < rows; ++k) {
    if (SetPropertyValue(("killed-" + std::to_string(k)).c_str(), value.c_str(), db) <= 0) {
      return 67;
    }
  }
  Strings group({"killed", "in the batch"});
  if (AddGroup(db, group.data()) <= 0) return 67;
  if (!std::ofstream(std::filesystem::u8path(argv[4]))) return 65;
  std::this_thread::sleep_for(std::chrono::minutes(5));
  return 68;
}

// Direct SQL on a file, for making and checking the databases.
class Database {
 public:
  explicit Database(const std::string& path) {
    if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) Close();
    if (db_ != nullptr) sqlite3_busy_timeout(db_, 60000);
  }
  ~Database() { Close(); }
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  bool Exec(const std::string& sql) {
    return db_ != nullptr && sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
  }
  // The rows of a query of two columns: text, count.
  std::map<std::string, long> Counts(const std::string& sql) {
    std::map<std::string, long> counts;
    sqlite3_stmt* st = nullptr;
    if (db_ != nullptr && sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) == SQLITE_OK) {
      while (sqlite3_step(st) == SQLITE_ROW) {
        const unsigned char* key = sqlite3_column_text(st, 0);
        counts[key == nullptr ? "" : reinterpret_cast<const char*>(key)] =
            sqlite3_column_int64(st, 1);
      }
    }
    sqlite3_finalize(st);
    return counts;
  }

 private:
  void Close() {
    sqlite3_close(db_);
    db_ = nullptr;
  }
  sqlite3* db_ = nullptr;
};

// Each kind of write, by the round tag its rows carry: the rows of each
// kind, counted per tag.
struct Kind {
  const char* name;
  unsigned ack;  // the acknowledgement that promises it; 0: none does
  const char* rows;
  const char* table;  // every row of it belongs to some round
};
const Kind kKinds[] = {
    {"item", kItem,
     "SELECT substr(FileHash, 6), COUNT(*) FROM Items WHERE TUserID = 'stress' AND "
     "Comment = 'comment ' || substr(FileHash, 6) GROUP BY 1",
     "Items"},
    {"thumbnail", 0,
     "SELECT substr(FileHash, 6), COUNT(*) FROM Items WHERE "
     "ThumbNailSize = CAST(length('image of ' || substr(FileHash, 6)) AS TEXT) GROUP BY 1",
     nullptr},
    {"group", kGroup,
     "SELECT substr(GroupName, 7), COUNT(*) FROM Groups WHERE TUserID = 'stress' GROUP BY 1",
     "Groups"},
    {"membership", kMembership,
     "SELECT substr(i.FileHash, 6), COUNT(*) FROM GLICP g JOIN Items i ON g.FK_Item = i.ID "
     "JOIN Groups p ON g.FK_Group = p.GroupID WHERE substr(p.GroupName, 7) = "
     "substr(i.FileHash, 6) AND g.FK_Contact IS NULL AND g.TUserID = 'stress' GROUP BY 1",
     "GLICP"},
    {"contact", kContact,
     "SELECT substr(TolvexContactUserID, 6), COUNT(*) FROM Contacts WHERE "
     "TolvexUserID = 'stress' AND ContactStatus = 'status-' || substr(TolvexContactUserID, 6) "
     "GROUP BY 1",
     "Contacts"},
    {"device", kContact,
     "SELECT substr(DeviceGUID, 6), COUNT(*) FROM Devices WHERE "
     "DeviceFriendlyName = 'device ' || substr(DeviceGUID, 6) GROUP BY 1",
     "Devices"},
    {"device link", kContact,
     "SELECT substr(d.DeviceGUID, 6), COUNT(*) FROM Contact_Devices l JOIN Devices d ON "
     "l.FK_DeviceID = d.DeviceID JOIN Contacts c ON l.FK_ContactID = c.ContactID WHERE "
     "substr(c.TolvexContactUserID, 6) = substr(d.DeviceGUID, 6) GROUP BY 1",
     "Contact_Devices"},
    {"property", kProperty,
     "SELECT substr(Name, 6), COUNT(*) FROM AppProperties WHERE "
     "Value = 'value-' || substr(Name, 6) GROUP BY 1",
     "AppProperties"},
};

// Every acknowledged write is in the file of its round exactly once; one
// that was not acknowledged at most once; no file has any other row; each
// file passes the integrity check. Tolerant runs may miss whole rounds,
// strict ones must have every round of every writer, fully acknowledged.
std::vector<std::string> Verify(const std::vector<std::string>& dbs,
                                const std::vector<std::string>& ackFiles, long expectedRounds,
                                bool tolerant) {
  std::vector<std::string> wrong;
  struct Seen {
    std::size_t file;
    unsigned acked;
  };
  std::map<std::string, Seen> rounds;
  for (const std::string& path : ackFiles) {
    std::ifstream in(std::filesystem::u8path(path));
    std::string tag;
    Seen r{};
    while (in >> tag >> r.file >> r.acked) {
      if (!rounds.emplace(tag, r).second) wrong.push_back("round " + tag + " reported twice");
    }
  }
  if (static_cast<long>(rounds.size()) != expectedRounds) {
    wrong.push_back(std::to_string(rounds.size()) + " rounds reported, " +
                    std::to_string(expectedRounds) + " ran");
  }
  for (const auto& [tag, r] : rounds) {
    if (!tolerant && r.acked != (kItem | kGroup | kMembership | kContact | kProperty)) {
      wrong.push_back("round " + tag + " not acknowledged in full");
    }
  }
  for (std::size_t k = 0; k < dbs.size(); ++k) {
    Database db(dbs[k]);
    const std::map<std::string, long> integrity =
        db.Counts("SELECT integrity_check, 1 FROM pragma_integrity_check");
    if (integrity.size() != 1 || integrity.count("ok") != 1) {
      wrong.push_back(dbs[k] + ": integrity check " +
                      (integrity.empty() ? std::string("failed") : integrity.begin()->first));
    }
    for (const Kind& kind : kKinds) {
      const std::map<std::string, long> found = db.Counts(kind.rows);
      long inRounds = 0;
      for (const auto& [tag, count] : found) {
        const auto r = rounds.find(tag);
        if (r == rounds.end() || r->second.file != k) {
          wrong.push_back(dbs[k] + ": " + kind.name + " of no round here: " + tag);
          continue;
        }
        inRounds += count;
        if (count > 1)
          wrong.push_back(std::string(kind.name) + " " + tag + " found " + std::to_string(count) +
                          " times");
      }
      for (const auto& [tag, r] : rounds) {
        if (r.file != k) continue;
        const bool promised = kind.ack != 0 ? (r.acked & kind.ack) != 0 : !tolerant;
        if (promised && found.count(tag) == 0) {
          wrong.push_back(std::string(kind.name) + " " + tag + " acknowledged, not found");
        }
      }
      if (kind.table != nullptr) {
        const auto all = db.Counts(std::string("SELECT 'all', COUNT(*) FROM ") + kind.table);
        const long total = all.count("all") ? all.at("all") : -1;
        if (total != inRounds) {
          wrong.push_back(dbs[k] + ": " + kind.table + " holds " + std::to_string(total) +
                          " rows, the rounds " + std::to_string(inRounds));
        }
      }
    }
  }
  return wrong;
}

// Child processes of this program.
tvx_test::ChildProcess Start(std::vector<std::string> args) {
#ifdef _WIN32
  wchar_t self[MAX_PATH];
  ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  args.insert(args.begin(), std::filesystem::path(self).u8string());
#else
  args.insert(args.begin(), g_self);
#endif
  return tvx_test::StartChildProcess(args);
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(std::filesystem::u8path(path), std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A fresh database of the reference schema; its directory is made too.
bool MakeDatabase(const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::u8path(path).parent_path(), ec);
  std::filesystem::remove(std::filesystem::u8path(path), ec);
  Database db(path);
  if (db.Exec(ReadAll(TVX_SCHEMA_PATH))) return true;
  std::fprintf(stderr, "cannot make %s\n", path.c_str());
  return false;
}

#ifdef _WIN32
// Opens the file without sharing as soon as no one else has it open (while
// going is set), keeps it for ms milliseconds and closes it; whether it got
// the file.
bool HoldUnshared(const std::string& path, int ms, const std::atomic<bool>& going) {
  const std::wstring wide = std::filesystem::u8path(path).wstring();
  while (going) {
    HANDLE h = ::CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      ::CloseHandle(h);
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}
#endif

int RunAll(int argc, char** argv) {
  const bool sessions = argc > 7 && std::strcmp(argv[argc - 1], "sessions") == 0;
  if (sessions) --argc;
  if (argc != 7 && argc != 8) return 64;
  const std::string dir = argv[2];
  const int files = std::atoi(argv[3]);
  const int writers = std::atoi(argv[4]);
  const int threads = std::atoi(argv[5]);
  const int rounds = std::atoi(argv[6]);
  const int holdMs = argc == 8 ? std::atoi(argv[7]) : 0;
#ifndef _WIN32
  if (holdMs > 0) {
    std::fprintf(stderr, "a hold without sharing is a Windows matter\n");
    return 64;
  }
#endif
  std::vector<std::string> dbs;
  std::string list;
  for (int k = 0; k < files; ++k) {
    dbs.push_back(dir + "/stress" + std::to_string(k) + ".db");
    if (!MakeDatabase(dbs.back())) return 65;
    list += (k == 0 ? "" : "|") + dbs.back();
  }
  const std::string file = dir + "/shared.txt";
  std::ofstream(std::filesystem::u8path(file)) << "shared\n";

  const auto started = Clock::now();
  const auto deadline = started + std::chrono::seconds(240);
  std::vector<tvx_test::ChildProcess> children;
  std::vector<std::string> reports, ackFiles;
  for (int w = 0; w < writers; ++w) {
    reports.push_back(dir + "/report" + std::to_string(w));
    ackFiles.push_back(reports.back() + ".acks");
    std::vector<std::string> args{
        "work", list,          std::to_string(w), std::to_string(threads), std::to_string(rounds),
        file,   reports.back()};
    if (holdMs > 0) args.push_back("tolerant");
    if (sessions) args.push_back("sessions");
    children.push_back(Start(args));
    if (children.back() == tvx_test::NoChildProcess()) {
      std::fprintf(stderr, "cannot start a writer\n");
      return 66;
    }
  }
#ifdef _WIN32
  // Held as soon as the writers start, and again each time no one has the
  // file open, 300 ms after the last hold, until they are done.
  std::atomic<bool> writing{true};
  std::atomic<int> holds{0};
  std::thread holder([&] {
    for (bool first = true; holdMs > 0 && writing; first = false) {
      if (!first) std::this_thread::sleep_for(std::chrono::milliseconds(300));
      if (HoldUnshared(dbs[0], holdMs, writing)) ++holds;
    }
  });
#endif
  bool ok = true;
  long calls = 0, refused = 0, notices = 0;
  for (int w = 0; w < writers; ++w) {
    const int code = tvx_test::FinishChildProcess(children[w], deadline);
    const std::string report = ReadAll(reports[w]);
    std::istringstream values(report);
    std::string key;
    long value = 0, failures = -1;
    for (int line = 0; line < 5 && values >> key >> value; ++line) {
      if (key == "calls") calls += value;
      if (key == "notices") notices += value;
      if (key == "failures") failures = value;
      if (key == "refused") refused += value;
      values.ignore(1 << 20, '\n');
    }
    if (code != 0 || failures != 0) {
      ok = false;
      std::printf("writer %d: exit %d\n%s", w, code, report.c_str());
    }
  }
#ifdef _WIN32
  writing = false;
  holder.join();
  if (holdMs > 0) {
    std::printf("%s held without sharing %d times for %d ms while the writers ran\n",
                dbs[0].c_str(), holds.load(), holdMs);
    if (holds == 0) ok = false;
  }
#endif
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  const long expected = static_cast<long>(writers) * threads * rounds;
  const std::vector<std::string> wrong = Verify(dbs, ackFiles, expected, holdMs > 0);
  const double checking = std::chrono::duration<double>(Clock::now() - started).count() - seconds;
  for (std::size_t k = 0; k < wrong.size() && k < 40; ++k) std::printf("%s\n", wrong[k].c_str());
  std::printf(
      "%d files, %d writers x %d threads x %d rounds%s: %ld calls in %.1f s, %ld writes "
      "refused as documented, %ld notices, %zu faults found afterwards (%.1f s)\n",
      files, writers, threads, rounds, sessions ? " (half the threads in sessions)" : "", calls,
      seconds, refused, notices, wrong.size(), checking);
  return ok && wrong.empty() ? 0 : 1;
}

#ifdef _WIN32
// For holds of growing length: another handle takes the file without
// sharing, a write and a read meet it, and the hold ends; what each answered
// and how long it took.
int Ride(int argc, char** argv) {
  if (argc != 3 && argc != 4) return 64;
  const bool journal = argc == 4 && std::strcmp(argv[3], "journal") == 0;
  const std::string db = std::string(argv[2]) + "/ride.db";
  if (!MakeDatabase(db)) return 65;
  g_tolerant = true;
  if (!CatchNotices()) return 67;
  if (!DropStdout()) return 65;
  // The journal that a writing connection keeps between commits.
  if (journal && SetPropertyValue("first", "write", db.c_str()) <= 0) return 66;
  const std::string held = journal ? db + "-journal" : db;
  std::fprintf(stderr, "%s held\n", held.c_str());
  std::fprintf(stderr, "hold ms | SetPropertyValue | ms | GetPropertyValue | ms | notices\n");
  for (int ms : {100, 200, 500, 1000, 1500, 2000, 2500, 3000, 4000, 5000}) {
    const std::wstring wide = std::filesystem::u8path(held).wstring();
    HANDLE h = ::CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return 66;
    const long before = g_notices;
    int wrote = 0, read = 0;
    double writeMs = 0, readMs = 0;
    std::vector<char> out(TVX_OUTPUT_LIMIT);
    std::thread caller([&] {
      const auto t0 = Clock::now();
      wrote = SetPropertyValue(("ride" + std::to_string(ms)).c_str(), "v", db.c_str());
      const auto t1 = Clock::now();
      read = GetPropertyValue(out.data(), ("ride" + std::to_string(ms)).c_str(), db.c_str());
      writeMs = std::chrono::duration<double, std::milli>(t1 - t0).count();
      readMs = std::chrono::duration<double, std::milli>(Clock::now() - t1).count();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    ::CloseHandle(h);
    caller.join();
    std::fprintf(stderr, "%d | %d | %.0f | %d \"%s\" | %.0f | %ld %s\n", ms, wrote, writeMs, read,
                 std::string(out.data()).substr(0, 60).c_str(), readMs, g_notices - before,
                 g_notices > before ? g_lastNotice.c_str() : "");
    g_lastNotice.clear();
  }
  return 0;
}

// One case of Holds: the file held (the database or its journal) for holdMs
// while writers keep adding properties, then the checks.
struct HoldCase {
  const char* what;
  bool journal;
  int holdMs;
  int timeoutMs;  // the shortened wait of the test hook, 0 for none
};

// Writers on threads, one property each round, until the hold has ended
// and every thread has written once after it; what they acknowledged.
struct Written {
  long acked = 0, refused = 0;
  double slowestMs = 0;
};

Written WriteThrough(const std::string& db, const std::string& tag, HANDLE hold, int holdMs) {
  Written w;
  std::mutex m;
  std::atomic<bool> released{false};
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([&, t] {
      bool afterRelease = false;
      for (int k = 0; !afterRelease; ++k) {
        afterRelease = released;
        const std::string name = tag + "-t" + std::to_string(t) + "-" + std::to_string(k);
        const auto t0 = Clock::now();
        const int r = SetPropertyValue(name.c_str(), "v", db.c_str());
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        std::lock_guard<std::mutex> lock(m);
        w.slowestMs = std::max(w.slowestMs, ms);
        (r > 0 ? w.acked : w.refused)++;
        g_acks.push_back(name + (r > 0 ? " 1" : " 0"));
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(holdMs));
  ::CloseHandle(hold);
  released = true;
  for (std::thread& th : writers) th.join();
  return w;
}

// Holds without sharing against writers, each case on a fresh file: those
// within the wait are ridden out (no write refused, no notice, every write
// there); one past the shortened wait fails as documented and loses
// nothing; a read-only file fails at once, as it always did.
int Holds(int argc, char** argv) {
  if (argc != 3) return 64;
  if (!CatchNotices()) return 67;
  // The library's trace lines are not what this is about; its report is.
  ::SetEnvironmentVariableA("TOLVEXSTORE_TRACE", "off");
  const HoldCase cases[] = {
      {"database, 0.2 s", false, 200, 0},
      {"database, 1 s", false, 1000, 0},
      {"database, 3 s", false, 3000, 0},
      {"journal, 1 s", true, 1000, 0},
      {"database, 3 s past a 1 s wait", false, 3000, 1000},
  };
  bool ok = true;
  for (const HoldCase& c : cases) {
    const std::string db = std::string(argv[2]) + "/hold" + std::to_string(&c - cases) + ".db";
    if (!MakeDatabase(db) || SetPropertyValue("before", "the hold", db.c_str()) <= 0) return 65;
    const std::string target = c.journal ? db + "-journal" : db;
    ::SetEnvironmentVariableA("TOLVEXSTORE_TEST_HOLD_TIMEOUT_MS",
                              c.timeoutMs > 0 ? std::to_string(c.timeoutMs).c_str() : nullptr);
    g_tolerant = c.timeoutMs > 0;
    g_acks.clear();
    const long noticesBefore = g_notices;
    HANDLE h = ::CreateFileW(std::filesystem::u8path(target).wstring().c_str(),
                             GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return 66;
    const Written w = WriteThrough(db, "p", h, c.holdMs);
    const long notices = g_notices - noticesBefore;
    // Every acknowledged write there once, no other.
    Database check(db);
    const auto stored = check.Counts("SELECT Name, COUNT(*) FROM AppProperties GROUP BY Name");
    long missing = 0;
    for (const std::string& line : g_acks) {
      const std::string name = line.substr(0, line.find(' '));
      const auto found = stored.find(name);
      const long count = found == stored.end() ? 0 : found->second;
      if (line.back() == '1' ? count != 1 : count != 0) ++missing;
    }
    const auto integrity = check.Counts("SELECT integrity_check, 1 FROM pragma_integrity_check");
    const bool sound = integrity.size() == 1 && integrity.count("ok") == 1 &&
                       stored.size() == static_cast<std::size_t>(w.acked) + 1 && missing == 0;
    // Within the wait: nothing refused, nothing shown. Past it: the writes
    // that met the hold refused after the wait (not at once, not for the
    // whole hold), the others through.
    const bool answered = c.timeoutMs == 0 ? w.refused == 0 && notices == 0
                                           : w.refused > 0 && w.slowestMs >= c.timeoutMs * 0.9 &&
                                                 w.slowestMs < c.holdMs;
    std::printf("%-32s %ld written, %ld refused, %ld notices, slowest %.0f ms, %s\n", c.what,
                w.acked, w.refused, notices, w.slowestMs,
                sound && answered ? "as expected" : "NOT as expected");
    ok = ok && sound && answered;
  }
  ::SetEnvironmentVariableA("TOLVEXSTORE_TEST_HOLD_TIMEOUT_MS", nullptr);
  // A hold that shares reading, as a backup tool's copy: a reader answers
  // at once, from the engine's read-only open, while writers wait it out.
  {
    const std::string db = std::string(argv[2]) + "/read-shared.db";
    if (!MakeDatabase(db) || SetPropertyValue("before", "the hold", db.c_str()) <= 0) return 65;
    g_tolerant = false;
    g_acks.clear();
    const long noticesBefore = g_notices;
    HANDLE h = ::CreateFileW(std::filesystem::u8path(db).wstring().c_str(), GENERIC_READ,
                             FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                             nullptr);
    if (h == INVALID_HANDLE_VALUE) return 66;
    constexpr int kHoldMs = 2000;
    std::vector<char> out(TVX_SHORT_OUTPUT_LIMIT);
    const auto t0 = Clock::now();
    GetPropertyValue(out.data(), "before", db.c_str());
    const double readMs = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    const Written w = WriteThrough(db, "r", h, kHoldMs);
    const bool answered = std::string(out.data()) == "the hold" && readMs < kHoldMs / 2 &&
                          w.refused == 0 && w.acked > 0 && g_notices == noticesBefore;
    std::printf("%-32s read in %.0f ms, %ld written, %ld refused, %s\n",
                "database shared for reading, 2 s", readMs, w.acked, w.refused,
                answered ? "as expected" : "NOT as expected");
    ok = ok && answered;
  }
  return ok ? 0 : 1;
}

// A file that cannot be written for good: "make" writes DIR/readonly.db and
// gives it the read-only attribute; the caller then makes it so for Wine's
// root too (tests/reliability/read_only_file.cmake); "check" meets it. No
// hold, so no wait: the write fails as it always did (the statement notice
// of the refused insert), the file still reads.
int ReadOnly(int argc, char** argv) {
  if (argc != 4) return 64;
  const std::string db = std::string(argv[2]) + "/readonly.db";
  const std::wstring wide = std::filesystem::u8path(db).wstring();
  ::SetEnvironmentVariableA("TOLVEXSTORE_TRACE", "off");
  if (std::strcmp(argv[3], "make") == 0) {
    return MakeDatabase(db) && SetPropertyValue("before", "read-only", db.c_str()) > 0 &&
                   ::SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_READONLY)
               ? 0
               : 65;
  }
  g_tolerant = true;
  if (!CatchNotices()) return 67;
  const auto t0 = Clock::now();
  const int wrote = SetPropertyValue("after", "read-only", db.c_str());
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  std::vector<char> out(TVX_SHORT_OUTPUT_LIMIT);
  const int read = GetPropertyValue(out.data(), "before", db.c_str());
  ::SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_NORMAL);
  const bool refused = wrote == TVX_NOT_WRITTEN && ms < 500 && g_notices == 1 && read == 0 &&
                       std::strcmp(out.data(), "read-only") == 0;
  std::printf("read-only file: answered %d in %.0f ms, %ld notices (%s), read back %d \"%s\", %s\n",
              wrote, ms, g_notices.load(), g_lastNotice.c_str(), read, out.data(),
              refused ? "as expected" : "NOT as expected");
  return refused ? 0 : 1;
}
#endif

}  // namespace

int main(int argc, char** argv) {
#ifndef _WIN32
  g_self = argv[0];
#else
  // Every path here is read as UTF-8 and handed on so; the C runtime's argv
  // is in the ANSI code page, which a folder named in another script breaks.
  std::vector<std::string> utf8;
  std::vector<char*> utf8Argv;
  int wideCount = 0;
  if (LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &wideCount)) {
    for (int k = 0; k < wideCount; ++k) utf8.push_back(std::filesystem::path(wide[k]).u8string());
    ::LocalFree(wide);
    for (std::string& a : utf8) utf8Argv.push_back(a.data());
    utf8Argv.push_back(nullptr);
    argc = wideCount;
    argv = utf8Argv.data();
  }
#endif
  if (argc >= 2 && std::strcmp(argv[1], "work") == 0) return Work(argc, argv);
  if (argc >= 2 && std::strcmp(argv[1], "hold") == 0) return Hold(argc, argv);
  if (argc >= 2 && std::strcmp(argv[1], "batch") == 0) return KilledInABatch(argc, argv);
  if (argc >= 2 && std::strcmp(argv[1], "run") == 0) return RunAll(argc, argv);
#ifdef _WIN32
  if (argc >= 2 && std::strcmp(argv[1], "ride") == 0) return Ride(argc, argv);
  if (argc >= 2 && std::strcmp(argv[1], "holds") == 0) return Holds(argc, argv);
  if (argc >= 2 && std::strcmp(argv[1], "readonly") == 0) return ReadOnly(argc, argv);
#endif
  std::fprintf(stderr,
               "usage: %s work DBS WRITER THREADS ROUNDS FILE REPORT [tolerant] [sessions]\n"
               "       %s hold DB SECONDS IMMEDIATE|EXCLUSIVE\n"
               "       %s batch DB ROWS MARKER\n"
               "       %s run DIR FILES WRITERS THREADS ROUNDS [HOLD_MS] [sessions]\n"
               "       %s ride DIR [journal] (Windows)\n"
               "       %s holds DIR (Windows)\n"
               "       %s readonly DIR make|check (Windows)\n",
               argv[0], argv[0], argv[0], argv[0], argv[0], argv[0], argv[0]);
  return 64;
}
