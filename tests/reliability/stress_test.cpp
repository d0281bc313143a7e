// Several client processes, each with several threads, writing and reading
// one database at once, in WAL and in rollback-journal mode: afterwards
// every write is there exactly once, no call failed, no notice was shown and
// the file passes the integrity check. And a write transaction that another
// process holds for two seconds: the exports with the busy time-out wait it
// out and succeed, the three without one answer at once.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <sstream>
#include <thread>

#include "reliability/child_process.h"
#include "reliability/reliability_test.h"
#include "tolvexstore.h"

namespace tvx_test::rel {
namespace {

using Clock = std::chrono::steady_clock;

// The run makes 4 * 3 * 12 = 144 tags, from w0t0r0 to w3t2r11. The SQL in the test generates its
// numbers from 0 to 99, so none of these three may exceed 100 unless that bound grows with it.
constexpr int kWriters = 4;
constexpr int kThreads = 3;
constexpr int kRounds = 12;
// Bound on one run of every process; far above what a run takes.
constexpr auto kDeadline = std::chrono::seconds(240);

using tvx_test::FinishChildProcess;
using tvx_test::StartChildProcess;

// Splits a report into up to four "key value" lines, returned as a map, and free text, appended to
// *details. A file that cannot be opened gives an empty map and no details.
std::map<std::string, long> ReadReport(const std::string& path, std::string* details) {
  std::map<std::string, long> values;
  std::ifstream in(path);
  std::string line;
  // The count is tested before getline, so the fifth line is not taken here and lost to the
  // details.
  for (int k = 0; k < 4 && std::getline(in, line); ++k) {
    std::istringstream fields(line);
    std::string key;
    long value = 0;
    fields >> key >> value;
    values[key] = value;
  }
  while (std::getline(in, line)) *details += line + "\n";
  return values;
}

// Returns -1 when the query yields no row, a value no COUNT(*) can produce, so it cannot pass for
// a real total.
long Count(const std::string& db, const std::string& sql) {
  const Rows rows = tvx_test::Select(db, sql);
  return rows.empty() ? -1 : std::stol(rows[0][0]);
}

class StressTest : public StoreTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(StressTest, ProcessesAndThreadsLoseNothing) {
  const std::string db = Path("shared.db");
  tvx_test::Exec(db, SchemaSql());
  // WAL mode is recorded in the database file, so connections opened later by the writers find it
  // there. It is set before any of them starts, so none has to switch it while others are at work.
  tvx_test::Exec(db, std::string("PRAGMA journal_mode = ") + GetParam());
  const std::string file = Path("shared.txt");
  std::ofstream(file) << "shared\n";

  // One point in time serves all the writers: a slow first one uses up the time of those waited
  // for after it.
  const auto deadline = Clock::now() + kDeadline;
  std::vector<pid_t> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.push_back(StartChildProcess({TVX_STRESS_DRIVER, "work", db, std::to_string(w),
                             std::to_string(kThreads), std::to_string(kRounds), file,
                             Path("report" + std::to_string(w))}));
    ASSERT_GT(writers.back(), 0) << "cannot start the driver";
  }
  long busyAnswers = 0;
  // Waiting begins only once every writer has been started; waiting in the loop above would run
  // them one after another and remove the contention.
  for (int w = 0; w < kWriters; ++w) {
    EXPECT_EQ(FinishChildProcess(writers[w], deadline), 0) << "writer " << w << " did not finish";
    std::string details;
    auto report = ReadReport(Path("report" + std::to_string(w)), &details);
    EXPECT_EQ(report["failures"], 0) << details;
    EXPECT_EQ(report["notices"], 0) << details;
    // A key missing from the report reads as 0 through operator[], which would satisfy the two
    // checks above. Demanding some calls makes an absent or empty report fail.
    EXPECT_GT(report["calls"], 0);
    busyAnswers += report["busy"];
  }
  // Busy answers are recorded for information and not judged, since their number depends on
  // timing.
  RecordProperty("busy_answers_of_the_no_wait_exports", std::to_string(busyAnswers));

  const long total = kWriters * kThreads * kRounds;
  EXPECT_EQ(tvx_test::Select(db, "PRAGMA integrity_check"), (Rows{{"ok"}}));
  // Each round's keys are its own, so every one is there exactly once.
  const std::string perTag =
      "SELECT COUNT(*) FROM (SELECT 'w' || w.v || 't' || t.v || 'r' || r.v AS tag FROM "
      "(WITH RECURSIVE n(v) AS (SELECT 0 UNION ALL SELECT v + 1 FROM n WHERE v < 99) "
      "SELECT v FROM n) w, "
      "(WITH RECURSIVE n(v) AS (SELECT 0 UNION ALL SELECT v + 1 FROM n WHERE v < 99) "
      "SELECT v FROM n) t, "
      "(WITH RECURSIVE n(v) AS (SELECT 0 UNION ALL SELECT v + 1 FROM n WHERE v < 99) "
      "SELECT v FROM n) r "
      "WHERE w.v < " + std::to_string(kWriters) + " AND t.v < " + std::to_string(kThreads) +
      " AND r.v < " + std::to_string(kRounds) + ") AS tags WHERE ";
  // Each condition completes perTag, which counts the tags for which it holds. The inner count
  // must equal 1, so both a lost and a doubled write drop their tag: if hash-w1t2r5 were stored
  // twice, the item query would give 143 instead of 144.
  struct Written {
    const char* what;
    std::string condition;
  } written[] = {
      {"item", "(SELECT COUNT(*) FROM Items WHERE FileHash = 'hash-' || tag AND "
               "TUserID = 'stress' AND Comment = 'comment ' || tag) = 1"},
      {"thumbnail", "(SELECT COUNT(*) FROM Items WHERE FileHash = 'hash-' || tag AND "
                    "ThumbNailSize = CAST(length('image of ' || tag) AS TEXT)) = 1"},
      {"group", "(SELECT COUNT(*) FROM Groups WHERE GroupName = 'group-' || tag AND "
                "TUserID = 'stress') = 1"},
      {"membership", "(SELECT COUNT(*) FROM GLICP g JOIN Items i ON g.FK_Item = i.ID "
                     "JOIN Groups p ON g.FK_Group = p.GroupID WHERE i.FileHash = 'hash-' || tag "
                     "AND p.GroupName = 'group-' || tag AND g.FK_Contact IS NULL) = 1"},
      {"contact", "(SELECT COUNT(*) FROM Contacts WHERE TolvexContactUserID = 'user-' || tag "
                  "AND TolvexUserID = 'stress' AND ContactStatus = 'status-' || tag) = 1"},
      {"device", "(SELECT COUNT(*) FROM Devices WHERE DeviceGUID = 'guid-' || tag AND "
                 "DeviceFriendlyName = 'device ' || tag) = 1"},
      {"device link", "(SELECT COUNT(*) FROM Contact_Devices l JOIN Devices d ON "
                      "l.FK_DeviceID = d.DeviceID JOIN Contacts c ON l.FK_ContactID = c.ContactID "
                      "WHERE d.DeviceGUID = 'guid-' || tag AND "
                      "c.TolvexContactUserID = 'user-' || tag) = 1"},
      {"property", "(SELECT COUNT(*) FROM AppProperties WHERE Name = 'prop-' || tag AND "
                   "Value = 'value-' || tag) = 1"},
  };
  for (const Written& w : written) {
    EXPECT_EQ(Count(db, perTag + w.condition), total) << w.what;
  }
  // ...and nothing else was written.
  for (const char* table : {"Items", "Groups", "GLICP", "Contacts", "Devices", "Contact_Devices",
                            "AppProperties"}) {
    // With each of the 144 tags already matched by exactly one row, a table total of 144 leaves no
    // room for a row with any other key.
    EXPECT_EQ(Count(db, std::string("SELECT COUNT(*) FROM ") + table), total) << table;
  }
}

INSTANTIATE_TEST_SUITE_P(JournalModes, StressTest,
                         ::testing::Values(std::string("WAL"), std::string("DELETE")),
                         [](const auto& mode) { return mode.param; });

// A process killed with a batch open, small or large enough to spill into
// the file before its commit: the next open finds none of the batch and the
// write before it, a sound file and no lock.
TEST_P(StressTest, KilledInABatchLeavesNoneOfIt) {
  for (const int rows : {3, 3000}) {
    SCOPED_TRACE(std::to_string(rows) + " rows");
    const std::string db = Path("killed" + std::to_string(rows) + ".db");
    tvx_test::Exec(db, SchemaSql());
    tvx_test::Exec(db, std::string("PRAGMA journal_mode = ") + GetParam());
    const std::string marker = Path("written" + std::to_string(rows));
    const pid_t child =
        StartChildProcess({TVX_STRESS_DRIVER, "batch", db, std::to_string(rows), marker});
    ASSERT_GT(child, 0);
    const auto deadline = Clock::now() + std::chrono::seconds(120);
    // The marker file is the child's signal that the batch is written but still open. Killing
    // earlier could hit a batch that had hardly begun.
    while (!std::filesystem::exists(marker) && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(std::filesystem::exists(marker)) << "the batch was not written";
    ::kill(child, SIGKILL);
    EXPECT_EQ(FinishChildProcess(child, deadline), -1);
    if (rows > 3) {
      // In rollback mode spilled pages go into the database file itself, in WAL mode into the -wal
      // file, so both sizes are added. The bound is 8 * 1048576 = 8388608 bytes; the three-row
      // batch is exempt.
      std::uintmax_t spilled = std::filesystem::file_size(db);
      if (std::filesystem::exists(db + "-wal")) spilled += std::filesystem::file_size(db + "-wal");
      EXPECT_GT(spilled, std::uintmax_t{8} << 20) << "the batch never reached the files";
    }
    // The library's own call comes first, so that it is the one to meet what the kill left behind.
    // A Select before it could already have done SQLite's recovery.
    const Outcome reopened = Quietly([&] { return VerifyLocalDBSchema(db.c_str()); });
    EXPECT_EQ(reopened.result, TVX_SCHEMA_COMPLETE);
    EXPECT_EQ(tvx_test::Select(db, "PRAGMA integrity_check"), (Rows{{"ok"}}));
    EXPECT_EQ(tvx_test::Select(db, "SELECT Name FROM AppProperties"), (Rows{{"before"}}));
    EXPECT_EQ(Count(db, "SELECT COUNT(*) FROM Groups"), 0);
    // A successful write shows that no lock survived. It adds a row to AppProperties, so it must
    // follow the check that only "before" is there.
    EXPECT_GT(Quietly([&] { return SetPropertyValue("after", "it", db.c_str()); }).result, 0);
  }
}

// Another process holds a write transaction; its stdout tells when it has
// the lock and when it let go.
class HeldLock {
 public:
  // Returns once the child reports the lock, or after 10 seconds without a word. The parent closes
  // its copy of the write end so that a child that dies shows up as end of file. Callers must
  // check held() before relying on the lock.
  HeldLock(const std::string& db, const char* begin) {
    int fds[2];
    // Without a pipe the members keep their defaults: held() is false and the destructor has
    // nothing to wait for or close.
    if (::pipe(fds) != 0) return;
    pid_ = StartChildProcess({TVX_STRESS_DRIVER, "hold", db, "2", begin}, fds[1]);
    ::close(fds[1]);
    read_ = fds[0];
    held_ = ReadLine(10000) == "held";
    // Taken after the message was read, so slightly later than the lock itself; waits measured
    // from here come out a little short.
    heldAt_ = Clock::now();
  }
  // The child is waited for before the read end is closed, because a holder still about to write
  // "released" would otherwise get SIGPIPE.
  ~HeldLock() {
    if (pid_ > 0) FinishChildProcess(pid_, Clock::now() + std::chrono::seconds(30));
    if (read_ >= 0) ::close(read_);
  }
  bool held() const { return held_; }
  Clock::time_point heldAt() const { return heldAt_; }
  // Whether the holder has let go yet, without waiting for it.
  bool Released() { return ReadLine(0) == "released"; }
  // Reading consumes the line, so after either this or Released() has returned true, both return
  // false.
  bool WaitReleased() { return ReadLine(10000) == "released"; }

 private:
  // The time-out covers only the wait for the first byte; the rest of the line is read blocking.
  // An empty result means nothing came in time, poll failed or the pipe is at its end. Reading
  // byte by byte leaves a following line in the pipe for the next call.
  std::string ReadLine(int timeoutMs) {
    pollfd p{read_, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0) return std::string();
    std::string line;
    char ch = 0;
    while (::read(read_, &ch, 1) == 1 && ch != '\n') line.push_back(ch);
    return line;
  }

  pid_t pid_ = -1;
  int read_ = -1;
  bool held_ = false;
  Clock::time_point heldAt_;
};

bool WaitsForLocks(const Export& e) {
  static const char* const kNoWait[] = {"GetThumbNail", "GetFileNumber", "GetDirectoryNumber"};
  for (const char* name : kNoWait) {
    // The std::string makes this a comparison of the text, not of two pointers.
    if (name == std::string(e.name)) return false;
  }
  // Test sets no time-out either; FreeLibraryMem, TestEmbeddedDB and
  // SetNoticeHandler use no file; OpenSession and CloseSession read none.
  return !e.usesCwd && std::string(e.name) != "FreeLibraryMem" &&
         std::string(e.name) != "TestEmbeddedDB" && std::string(e.name) != "SetNoticeHandler" &&
         std::string(e.name) != "OpenSession" && std::string(e.name) != "CloseSession";
}

class BusyTest : public ReliabilityTest {
 protected:
  struct Answer {
    Outcome outcome;
    std::string text;
    Clock::time_point done;
    Call call;
  };

  // Every export of the selection at once, each on its own thread.
  std::vector<Answer> CallAll(const std::vector<const Export*>& exports) {
    std::vector<std::future<Answer>> running;
    for (const Export* e : exports) {
      // Without launch::async the calls might be deferred until get() and run one by one, and only
      // the first would meet the lock.
      running.push_back(std::async(std::launch::async, [this, e] {
        std::vector<char> buffer(BufferSize(*e), '#');
        // The terminator after the '#' filling keeps the copy into a.text within the buffer even
        // if the export writes nothing to it.
        buffer.push_back('\0');
        Call c = MakeCall(*e, Path("work/tolvex1.dat"), buffer.data());
        Answer a{rel::Run(*e, c), std::string(), Clock::time_point(), c};
        a.done = Clock::now();
        a.text = buffer.data();
        return a;
      }));
    }
    std::vector<Answer> answers;
    for (auto& f : running) answers.push_back(f.get());
    return answers;
  }

  void WaitAndSucceed(const char* journalMode, const char* begin) {
    Seed(journalMode);
    const std::string db = FreshCopy();
    std::vector<const Export*> readers, writers;
    for (const Export& e : Catalogue()) {
      if (!WaitsForLocks(e)) continue;
      (e.writes.empty() ? readers : writers).push_back(&e);
    }
    // The readers' answers with no lock held are what their answers under the lock must equal.
    // Readers go before writers in the loop below, so the data has not changed in between.
    const std::vector<Answer> reference = CallAll(readers);
    const bool readersBlocked = std::string(begin) == "EXCLUSIVE";
    for (bool writing : {false, true}) {
      const std::vector<const Export*>& group = writing ? writers : readers;
      // Each group gets its own holder, whose full two seconds start just before the group is
      // called.
      HeldLock lock(db, begin);
      ASSERT_TRUE(lock.held()) << "the other process could not take the lock";
      const std::vector<Answer> answers = CallAll(group);
      ASSERT_TRUE(lock.WaitReleased());
      for (std::size_t k = 0; k < group.size(); ++k) {
        const Export& e = *group[k];
        const Answer& a = answers[k];
        SCOPED_TRACE(e.name);
        EXPECT_EQ(a.outcome.notices, 0);
        if (writing) {
          EXPECT_TRUE(Documented(e, a.call, a.outcome.result)) << a.outcome.result;
          if (e.wrote) {
            EXPECT_TRUE(e.wrote(a.outcome.result, a.call)) << a.outcome.result;
          }
        } else {
          EXPECT_EQ(a.outcome.result, reference[k].outcome.result);
          EXPECT_EQ(a.text, reference[k].text);
        }
        // Writers wait in both modes; readers where the lock keeps them out.
        if (writing || readersBlocked) {
          // The lock lasts 2000 ms and heldAt() lags it slightly: noticed 100 ms late, a call that
          // waited properly still shows about 1900 ms. The 500 ms of slack absorbs such delays,
          // while an answer given at once stays far below the bound.
          EXPECT_GE(a.done - lock.heldAt(), std::chrono::milliseconds(1500))
              << "answered while the other process still held the lock";
        }
      }
    }
    EXPECT_EQ(IntegrityCheck(db), "ok");
  }
};

TEST_F(BusyTest, ExportsWithTheTimeOutWaitForAHeldWriteInRollbackMode) {
  WaitAndSucceed("DELETE", "EXCLUSIVE");
}

// IMMEDIATE leaves readers free to go on, so theirs are checked for the right answers but not for
// having waited.
TEST_F(BusyTest, WritersWaitForAHeldWriteInWalMode) { WaitAndSucceed("WAL", "IMMEDIATE"); }

// The three without a time-out answer while the lock is still held, with
// the answers they document for a busy file.
TEST_F(BusyTest, ExportsWithoutTheTimeOutAnswerAtOnce) {
  Seed("DELETE");
  const std::string db = FreshCopy();
  HeldLock lock(db, "EXCLUSIVE");
  ASSERT_TRUE(lock.held());
  char owner[] = "alice";
  std::vector<char> out(TVX_OUTPUT_LIMIT, '#');
  // The counts start at -1 so that the 0 expected below can only come from the calls.
  int thumb = 0, files = -1, dirs = -1;
  const Outcome quiet = Quietly([&] {
    thumb = GetThumbNail(out.data(), "h1", db.c_str(), 0);
    files = GetFileNumber(owner, db.c_str());
    dirs = GetDirectoryNumber(owner, db.c_str());
    return 0;
  });
  // This must directly follow the calls: it looks at the pipe without waiting, and a later look
  // could find the lock released for reasons unrelated to them.
  EXPECT_FALSE(lock.Released()) << "the calls waited for the lock";
  const std::string thumbText = out.data();
  EXPECT_TRUE((thumb == -1 && thumbText == "!NO VALUE!") || (thumb == 0 && thumbText == "(null)"))
      << thumb << " " << thumbText;
  EXPECT_EQ(files, 0);
  EXPECT_EQ(dirs, 0);
  EXPECT_EQ(quiet.notices, 0);
  ASSERT_TRUE(lock.WaitReleased());
  // Once the lock is gone they see the file again.
  EXPECT_EQ(Quietly([&] { return GetThumbNail(out.data(), "h1", db.c_str(), 0); }).result, 0);
  EXPECT_STREQ(out.data(), "QUJD");
  // The true count is 1, so the 0 seen above was the answer for a busy file and not the content of
  // the database.
  EXPECT_EQ(Quietly([&] { return GetFileNumber(owner, db.c_str()); }).result, 1);
}

}  // namespace
}  // namespace tvx_test::rel
