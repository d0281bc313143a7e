// Power loss at every write and sync of every writing export, in both
// journal modes and under the durability settings the library was chosen
// against, and right after the export returned. The disk keeps what
// was synced and any of the rest (crash_disk.h). The next open, through the
// library, must then find a sound file holding every write that a statement
// finished before the power went, and the one in flight whole or not at
// all: each statement counts, an insert together with the savepoint it runs
// under as one, since the library runs no other transaction of its own.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "db/Durability.h"
#include "reliability/crash_disk.h"
#include "reliability/reliability_test.h"
#include "tolvexstore.h"

namespace tvx_test::rel {
namespace {

namespace crash = faults::crash;
using crash::Unsynced;
using Tables = std::vector<std::pair<std::string, std::string>>;

// Called when a write is done, on any connection: a statement that may
// write finishes outside a transaction, or one that ends a transaction (the
// savepoint an insert runs under) finishes.
std::function<void()> g_onWrite;
// Whether each connection's running statement began inside a transaction.
std::map<sqlite3*, bool> g_begunInTransaction;

int Traced(unsigned type, void* context, void* statement, void*) {
  auto* db = static_cast<sqlite3*>(context);
  const bool inTransaction = sqlite3_get_autocommit(db) == 0;
  if (type == SQLITE_TRACE_STMT) {
    g_begunInTransaction[db] = inTransaction;
  } else if (g_onWrite && !inTransaction &&
             (g_begunInTransaction[db] ||
              !sqlite3_stmt_readonly(static_cast<sqlite3_stmt*>(statement)))) {
    g_onWrite();
  }
  return 0;
}

int Watch(sqlite3* db, char**, const sqlite3_api_routines*) {
  sqlite3_trace_v2(db, SQLITE_TRACE_STMT | SQLITE_TRACE_PROFILE, Traced, db);
  return SQLITE_OK;
}

class OnWrite {
 public:
  explicit OnWrite(std::function<void()> fn) {
    static const int watching =
        sqlite3_auto_extension(reinterpret_cast<void (*)()>(reinterpret_cast<void*>(Watch)));
    if (watching != SQLITE_OK) throw std::runtime_error("cannot watch the statements");
    g_onWrite = std::move(fn);
  }
  ~OnWrite() { g_onWrite = nullptr; }
  OnWrite(const OnWrite&) = delete;
  OnWrite& operator=(const OnWrite&) = delete;
};

std::uint64_t Mix(std::uint64_t a, std::uint64_t b) {
  std::uint64_t z = a ^ (b + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

std::uint64_t EnvNumber(const char* name, std::uint64_t fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::strtoull(value, nullptr, 10) : fallback;
}

// Each crash point leaves the unsynced writes lost, all written, and then
// TVX_CRASH_RANDOM seeded subsets (1 unless set), from TVX_CRASH_SEED.
std::vector<Unsynced> Trials() {
  std::vector<Unsynced> trials = {Unsynced::kLost, Unsynced::kWritten};
  trials.insert(trials.end(), EnvNumber("TVX_CRASH_RANDOM", 1), Unsynced::kRandom);
  return trials;
}

const char* TrialName(Unsynced how) {
  switch (how) {
    case Unsynced::kLost:
      return "lost";
    case Unsynced::kWritten:
      return "written";
    case Unsynced::kRandom:
      return "random";
  }
  return "?";
}

bool HotJournal(const std::string& db) {
  const std::string journal = ReadFile(db + "-journal");
  return !journal.empty() && journal[0] != 0;
}

struct Tally {
  int points = 0;
  int images = 0;
  int sound = 0;
  int lost = 0;                     // writes reported done and missing
  int journals = 0;                 // crashes in the call that left a hot journal
  int wals = 0;                     // ...or a WAL to recover
  int recoveryPoints = 0;           // crash points in the next open's recovery
  std::vector<std::string> faults;  // the first few, as stories
};

class CrashTest : public ReliabilityTest {
 protected:
  void TearDown() override {
    tvx::SetDurability(nullptr);
    ReliabilityTest::TearDown();
  }

  // A fresh copy, beside it the empty journal that an earlier call leaves
  // where the journal is kept.
  std::string Fresh() {
    const std::string db = FreshCopy();
    if (keptJournal_) std::ofstream(db + "-journal", std::ios::binary);
    return db;
  }

  bool keptJournal_ = false;

  // The fault-free call: its writes and syncs, and the tables after each of
  // its write statements ([0]: before the call).
  struct Reference {
    std::vector<crash::Step> steps;
    std::vector<Tables> states;
  };

  Reference Observe(const Export& e) {
    Reference ref;
    ref.states.push_back(seedTables_);
    const std::string db = Fresh();
    std::vector<std::string> copies;
    GuardedBuffer buffer(BufferSize(e));
    {
      OnWrite copy([&] {
        const std::string dir = Path("states/" + std::to_string(copies.size()));
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        for (const char* suffix : {"", "-wal"}) {
          if (std::filesystem::exists(db + suffix)) {
            std::filesystem::copy_file(db + suffix, dir + "/tolvex1.dat" + suffix);
          }
        }
        copies.push_back(dir + "/tolvex1.dat");
      });
      crash::Record(db);
      Call c = MakeCall(e, db, buffer.data());
      rel::Run(e, c);
      ref.steps = crash::Steps();
      crash::Finish(Unsynced::kLost, 0);
    }
    for (const std::string& copy : copies) ref.states.push_back(DumpTables(copy));
    return ref;
  }

  // Every crash point of one call of e, each with every trial.
  Tally EveryPoint(const Export& e, const std::string& mode, crash::Lies lies = {}) {
    const Reference ref = Observe(e);
    const int steps = static_cast<int>(ref.steps.size());
    const std::vector<Unsynced> trials = Trials();
    const std::uint64_t base =
        Mix(EnvNumber("TVX_CRASH_SEED", 14), std::hash<std::string>{}(e.name + mode));
    GuardedBuffer buffer(BufferSize(e));
    Tally tally;
    for (int point = 1; point <= steps + 1; ++point) {
      ++tally.points;
      const std::string where =
          point <= steps ? crash::Describe(ref.steps[point - 1]) : "after the call returned";
      for (std::size_t trial = 0; trial < trials.size(); ++trial) {
        const std::uint64_t seed = Mix(base, static_cast<std::uint64_t>(point) * 64 + trial);
        const std::string db = Fresh();
        int done = 0;
        crash::Image image;
        {
          OnWrite count([&done] {
            if (!crash::Crashed()) ++done;
          });
          crash::Record(db, lies);
          crash::ArmAt(point);
          buffer.Refill();
          Call c = MakeCall(e, db, buffer.data());
          rel::Run(e, c);
          const bool fired = crash::Crashed();
          crash::CrashNow();
          image = crash::Finish(trials[trial], seed);
          EXPECT_EQ(fired, point <= steps) << "crash point " << point << " not reached again";
        }
        const std::string story = std::string(e.name) + " " + mode + ", power lost at point " +
                                  std::to_string(point) + " (" + where + "), unsynced " +
                                  TrialName(trials[trial]) + " (seed " + std::to_string(seed) +
                                  "), " + std::to_string(done) + " writes done";
        // The recovery of the random images is cut short in turn.
        Judge(db, image, {&ref.states, done}, story, tally, trials[trial] == Unsynced::kRandom);
      }
    }
    return tally;
  }

  // The tables a file may hold after a crash: those after the writes done,
  // or after the one in flight too; or, when the power went during the
  // recovery of a file, those that its uninterrupted recovery gives.
  struct Allowed {
    const std::vector<Tables>* states;
    int done;
    const Tables* recovered = nullptr;
  };

  // The file a crash left, after the next open through the library. With
  // again set, and a journal or WAL to recover, the power also goes at each
  // write and sync of that open, and after it.
  void Judge(const std::string& db, const crash::Image& image, const Allowed& allowed,
             const std::string& story, Tally& tally, bool again) {
    ++tally.images;
    if (allowed.recovered == nullptr) {
      tally.journals += image.journal ? 1 : 0;
      tally.wals += image.wal ? 1 : 0;
    }
    again = again && (image.journal || image.wal);
    if (again) Keep(db, Path("image"));
    std::vector<crash::Step> steps;
    const std::string problem = Verdict(db, allowed, tally, steps);
    if (!problem.empty()) {
      if (tally.faults.size() < 5) tally.faults.push_back(story + ": " + problem);
      return;
    }
    if (!again) return;
    const Tables recovered = DumpTables(db);
    const int count = static_cast<int>(steps.size());
    for (int point = 1; point <= count + 1; ++point) {
      ++tally.recoveryPoints;
      constexpr Unsynced kInTurn[] = {Unsynced::kLost, Unsynced::kWritten, Unsynced::kRandom};
      const Unsynced how = kInTurn[point % 3];
      const std::uint64_t seed = Mix(std::hash<std::string>{}(story), point);
      Restore(Path("image"), db);
      crash::Record(db);
      crash::ArmAt(point);
      Quietly([&] { return VerifyLocalDBSchema(db.c_str()); });
      crash::CrashNow();
      const crash::Image cut = crash::Finish(how, seed);
      const std::string where =
          point <= count ? crash::Describe(steps[point - 1]) : "after it returned";
      Judge(db, cut, {allowed.states, allowed.done, &recovered},
            story + "; then at point " + std::to_string(point) + " (" + where +
                ") of the next open, unsynced " + TrialName(how) + " (seed " +
                std::to_string(seed) + ")",
            tally, false);
    }
  }

  // Opens the file through the library, recording the writes and syncs of
  // that open in steps; what is wrong with the file then, or nothing.
  static std::string Verdict(const std::string& db, const Allowed& allowed, Tally& tally,
                             std::vector<crash::Step>& steps) {
    crash::Record(db);
    const Outcome reopened = Quietly([&] { return VerifyLocalDBSchema(db.c_str()); });
    steps = crash::Steps();
    crash::Finish(Unsynced::kLost, 0);
    if (reopened.result != 1) return "the library's next open found no schema";
    if (HotJournal(db)) return "a hot journal outlived the next open";
    if (const std::string integrity = IntegrityCheck(db); integrity != "ok") {
      return "integrity check: " + integrity.substr(0, 300);
    }
    const Tables now = DumpTables(db);
    const std::vector<Tables>& states = *allowed.states;
    const auto first = states.begin();
    const auto done = first + allowed.done;
    if (allowed.recovered != nullptr
            ? now == *allowed.recovered
            : now == *done || (done + 1 != states.end() && now == *(done + 1))) {
      ++tally.sound;
      return "";
    }
    const auto earlier = std::find(first, done, now);
    if (earlier != done) {
      tally.lost += static_cast<int>(done - earlier);
      return "holds only the first " + std::to_string(earlier - first) + " writes";
    }
    return allowed.recovered != nullptr ? "holds other tables than its uninterrupted recovery"
                                        : "holds tables that no prefix of the writes made";
  }

  // The database with its journal and WAL, copied to or from dir.
  static void Keep(const std::string& db, const std::string& dir) {
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    for (const char* suffix : {"", "-journal", "-wal"}) {
      if (std::filesystem::exists(db + suffix)) {
        std::filesystem::copy_file(db + suffix, dir + "/tolvex1.dat" + suffix);
      }
    }
  }
  static void Restore(const std::string& dir, const std::string& db) {
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
      std::filesystem::remove(db + suffix);
      if (std::filesystem::exists(dir + "/tolvex1.dat" + suffix)) {
        std::filesystem::copy_file(dir + "/tolvex1.dat" + suffix, db + suffix);
      }
    }
  }
};

// The file's journal mode, and the durability settings of the library's
// connections: its own (nullptr) or one it was chosen against.
struct Arrangement {
  const char* file;
  const tvx::Durability* durability;
  bool keptJournal;  // an earlier call left its emptied journal
};

const tvx::Durability& Alternative(const std::string& name) {
  for (const tvx::Durability& d : tvx::kDurabilityAlternatives) {
    if (name == d.name) return d;
  }
  throw std::invalid_argument("no durability settings " + name);
}

const Arrangement kArrangements[] = {
    {"WAL", nullptr, false},
    {"DELETE", nullptr, false},
    {"DELETE", nullptr, true},
    {"DELETE", &Alternative("DeleteExtra"), false},
    {"DELETE", &Alternative("PersistFull"), true},
    {"DELETE", &Alternative("PersistNormal"), true},
    {"DELETE", &Alternative("PersistKeptFull"), true},
};

std::string ArrangementName(const Arrangement& s) {
  std::string name = s.file;
  if (s.durability != nullptr) name += std::string("_") + s.durability->name;
  if (s.keptJournal) name += "_KeptJournal";
  return name;
}

void PrintTo(const Arrangement& s, std::ostream* os) { *os << ArrangementName(s); }

class CrashPointTest : public CrashTest,
                       public ::testing::WithParamInterface<std::tuple<std::string, Arrangement>> {};

TEST_P(CrashPointTest, EveryCrashPoint) {
  const Export& e = Find(std::get<0>(GetParam()));
  const Arrangement& arrangement = std::get<1>(GetParam());
  Seed(arrangement.file);
  tvx::SetDurability(arrangement.durability);
  keptJournal_ = arrangement.keptJournal;
  const Tally t = EveryPoint(e, ArrangementName(arrangement));
  for (const std::string& fault : t.faults) ADD_FAILURE() << fault;
  EXPECT_EQ(t.sound, t.images) << "files sound";
  EXPECT_EQ(t.lost, 0) << "writes lost";
  RecordProperty("crash_points", t.points);
  RecordProperty("images", t.images);
  RecordProperty("files_sound", t.sound);
  RecordProperty("writes_lost", t.lost);
  RecordProperty("hot_journals", t.journals);
  RecordProperty("wal_recoveries", t.wals);
  RecordProperty("recovery_points", t.recoveryPoints);
}

std::string CrashName(const ::testing::TestParamInfo<CrashPointTest::ParamType>& info) {
  return std::get<0>(info.param) + "_" + ArrangementName(std::get<1>(info.param));
}

INSTANTIATE_TEST_SUITE_P(Exports, CrashPointTest,
                         ::testing::Combine(::testing::ValuesIn(ExportNames([](const Export& e) {
                                              return !e.writes.empty();
                                            })),
                                            ::testing::ValuesIn(kArrangements)),
                         CrashName);

// Power loss at every write and sync of a session: a write on its own, then
// a batch of writes to several tables, committed. The next open finds all of
// the batch or none of it, and the write before it whenever it was
// acknowledged; the write and the batch count as one step each.
class BatchCrashTest : public CrashTest, public ::testing::WithParamInterface<std::string> {
 protected:
  // How many of the two steps were acknowledged before the power went.
  static int Session(const std::string& path) {
    const char* db = path.c_str();
    int acked = 0;
    Quietly([&] {
      if (OpenSession(db) != TVX_DONE) return 0;
      if (SetPropertyValue("before", "the batch", db) > 0 && !crash::Crashed()) acked = 1;
      if (acked == 1 && BeginBatch(db) == TVX_DONE) {
        SetPropertyValue("in", "the batch", db);
        char owner[] = "alice", name[] = "batched";
        char* group[] = {owner, name};
        AddGroup(db, group);
        char contact[] = "alice";
        AddContactToGroup(contact, 1, 1, db);
        DeleteItem(1, db);
        if (CommitBatch(db) == TVX_DONE && !crash::Crashed()) acked = 2;
      }
      CloseSession(db);
      return 0;
    });
    return acked;
  }
};

TEST_P(BatchCrashTest, AllOfTheBatchOrNone) {
  Seed(GetParam().c_str());
  std::vector<Tables> states{seedTables_};
  {
    const std::string db = Fresh();
    ASSERT_GT(Quietly([&] { return SetPropertyValue("before", "the batch", db.c_str()); }).result,
              0);
    states.push_back(DumpTables(db));
  }
  std::vector<crash::Step> steps;
  {
    const std::string db = Fresh();
    crash::Record(db);
    ASSERT_EQ(Session(db), 2);
    steps = crash::Steps();
    crash::Finish(Unsynced::kLost, 0);
    states.push_back(DumpTables(db));
  }
  ASSERT_NE(states[2], states[1]) << "the batch wrote nothing";
  const std::vector<Unsynced> trials = Trials();
  Tally tally;
  const int count = static_cast<int>(steps.size());
  for (int point = 1; point <= count + 1; ++point) {
    ++tally.points;
    for (std::size_t trial = 0; trial < trials.size(); ++trial) {
      const std::uint64_t seed = Mix(EnvNumber("TVX_CRASH_SEED", 14), point * 64 + trial);
      const std::string db = Fresh();
      crash::Record(db);
      crash::ArmAt(point);
      const int acked = Session(db);
      crash::CrashNow();
      const crash::Image image = crash::Finish(trials[trial], seed);
      const std::string story =
          "batch " + GetParam() + ", power lost at point " + std::to_string(point) + " (" +
          (point <= count ? crash::Describe(steps[point - 1]) : "after the session") +
          "), unsynced " + TrialName(trials[trial]) + " (seed " + std::to_string(seed) + "), " +
          std::to_string(acked) + " steps acknowledged";
      Judge(db, image, {&states, acked}, story, tally, trials[trial] == Unsynced::kRandom);
    }
  }
  for (const std::string& fault : tally.faults) ADD_FAILURE() << fault;
  EXPECT_EQ(tally.sound, tally.images) << "files sound";
  EXPECT_EQ(tally.lost, 0) << "acknowledged steps lost";
  EXPECT_GT(tally.journals + tally.wals, 0) << "no crash left anything to recover";
  RecordProperty("crash_points", tally.points);
  RecordProperty("images", tally.images);
  RecordProperty("recovery_points", tally.recoveryPoints);
}

INSTANTIATE_TEST_SUITE_P(JournalModes, BatchCrashTest,
                         ::testing::Values(std::string("WAL"), std::string("DELETE")),
                         [](const auto& mode) { return mode.param; });

// The settings that lose writes lose them here too, in the sweep of one
// export: the sweep tells them from the ones above.
TEST_F(CrashTest, SettingsThatLoseWritesAreCaught) {
  Seed("DELETE");
  const Export& e = Find("SetPropertyValue");
  for (const char* name : {"DeleteFull", "TruncateNormal"}) {
    SCOPED_TRACE(name);
    tvx::SetDurability(&Alternative(name));
    keptJournal_ = std::string(name) == "TruncateNormal";
    const Tally t = EveryPoint(e, name);
    EXPECT_GT(t.lost, 0);
    RecordProperty(std::string(name) + "_images", t.images);
    RecordProperty(std::string(name) + "_writes_lost", t.lost);
  }
}

// The checks see the loss when the disk lies: when it ignores every sync,
// and when one synced write of the database never arrives.
TEST_F(CrashTest, ALyingDiskIsCaught) {
  Seed("DELETE");
  const Export& e = Find("SetPropertyValue");
  crash::Lies ignores;
  ignores.ignoresSyncs = true;
  EXPECT_GT(EveryPoint(e, "DELETE", ignores).lost, 0);

  const std::vector<crash::Step> steps = Observe(e).steps;
  crash::Lies forgets;
  for (std::size_t k = 0; k < steps.size(); ++k) {
    if (steps[k].event == crash::Event::kWrite && steps[k].file == crash::Role::kDatabase) {
      forgets.forgetsWrite = static_cast<int>(k) + 1;
    }
  }
  ASSERT_GT(forgets.forgetsWrite, 0) << "the call wrote no database page";
  const Tally t = EveryPoint(e, "DELETE", forgets);
  EXPECT_LT(t.sound, t.images);
}

// Why the library's connections asked for synchronous EXTRA while they
// deleted the journal: at FULL a commit deletes the journal without syncing
// the directory, a power loss right after the commit can bring the journal
// back, and the next open rolls the committed write back.
TEST_F(CrashTest, DeletedJournalComesBackWithoutADirectorySync) {
  for (const std::string level : {"FULL", "EXTRA"}) {
    SCOPED_TRACE(level);
    const std::string db = NewDatabase(level + ".db");
    crash::Record(db);
    tvx_test::Exec(db, "PRAGMA synchronous = " + level +
                           "; INSERT INTO AppProperties (Name, Value) VALUES ('k', 'v')");
    crash::CrashNow();
    EXPECT_EQ(crash::Finish(Unsynced::kLost, 1).journal, level == "FULL");
    EXPECT_EQ(tvx_test::Select(db, "SELECT COUNT(*) FROM AppProperties WHERE Name = 'k'"),
              (Rows{{level == "FULL" ? "0" : "1"}}));
  }
}

// The same for a kept journal: a commit truncates it, or zeroes its header,
// and only a sync of the journal keeps the power loss from undoing that. At
// NORMAL the truncation goes unsynced; the zeroed header is synced at every
// level but OFF.
TEST_F(CrashTest, KeptJournalComesBackWhenItsEmptyingIsNotSynced) {
  const struct {
    const char* journal;
    const char* sync;
    bool comesBack;
  } cases[] = {
      {"TRUNCATE", "NORMAL", true}, {"TRUNCATE", "FULL", false},
      {"PERSIST", "NORMAL", false}, {"PERSIST", "FULL", false},
  };
  for (const auto& c : cases) {
    const std::string name = std::string(c.journal) + "-" + c.sync;
    SCOPED_TRACE(name);
    const std::string db = NewDatabase(name + ".db");
    const std::string settings = std::string("PRAGMA journal_mode = ") + c.journal +
                                 "; PRAGMA synchronous = " + c.sync + "; ";
    // The journal an earlier commit left.
    tvx_test::Exec(db, settings + "INSERT INTO AppProperties (Name, Value) VALUES ('a', 'b')");
    ASSERT_TRUE(std::filesystem::exists(db + "-journal"));
    crash::Record(db);
    tvx_test::Exec(db, settings + "INSERT INTO AppProperties (Name, Value) VALUES ('k', 'v')");
    crash::CrashNow();
    EXPECT_EQ(crash::Finish(Unsynced::kLost, 1).journal, c.comesBack);
    EXPECT_EQ(tvx_test::Select(db, "SELECT COUNT(*) FROM AppProperties WHERE Name = 'k'"),
              (Rows{{c.comesBack ? "0" : "1"}}));
  }
}

// The library's own connections: its write outlives the same power loss,
// on a file without a journal and beside the one its last write left.
TEST_F(CrashTest, LibraryWriteOutlivesAPowerLossRightAfterIt) {
  const std::string db = NewDatabase("library.db");
  for (const char* value : {"v", "w"}) {
    SCOPED_TRACE(value);
    crash::Record(db);
    EXPECT_GT(Quietly([&] { return SetPropertyValue(value, value, db.c_str()); }).result, 0);
    crash::CrashNow();
    EXPECT_FALSE(crash::Finish(Unsynced::kLost, 1).journal);
    EXPECT_EQ(tvx_test::Select(db, std::string("SELECT Value FROM AppProperties WHERE Name = '") +
                                       value + "'"),
              (Rows{{value}}));
  }
}

}  // namespace
}  // namespace tvx_test::rel
