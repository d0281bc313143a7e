// Every export under every injected I/O fault: the n-th open, read, write,
// sync or lock fails, once or from then on. Whatever the fault, the answer
// is one the export documents, the caller's buffer is not written past its
// limit, the file passes the integrity check afterwards, a write reported as
// done is there, and the next fault-free call works again.
#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <sqlite3.h>

#include <algorithm>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "db/CDbSQLite.h"
#include "reliability/fault_vfs.h"
#include "reliability/reliability_test.h"
#include "support/store_test.h"
#include "tolvexstore.h"

namespace tvx_test::rel {
namespace {

using faults::Op;

// An answer that is not the fault-free one must still read as a failure
// the export's family of texts knows.
bool FailureShape(Family family, const std::string& reference, const std::string& text) {
  const std::string zeroColumns = "0" HS "0";
  switch (family) {
    case Family::kResultText: {
      if (text.size() >= zeroColumns.size() &&
          text.compare(text.size() - zeroColumns.size(), zeroColumns.size(), zeroColumns) == 0) {
        return true;  // behind the engine's message when the open failed
      }
      // The rows ended early: the header alone.
      const std::string columns = reference.substr(0, reference.find(HS));
      return text == columns + HS "0" HS;
    }
    case Family::kSingleValue:
      return text.empty() ||
             (text.size() >= 10 && text.compare(text.size() - 10, 10, "!NO VALUE!") == 0);
    case Family::kAny:
      return true;
  }
  return false;
}

class FaultTest : public ReliabilityTest,
                  public ::testing::WithParamInterface<std::tuple<std::string, std::string>> {
 protected:
  void SetUp() override {
    ReliabilityTest::SetUp();
    faults::Install();
  }
};

TEST_P(FaultTest, EveryFaultPoint) {
  const Export& e = Find(std::get<0>(GetParam()));
  Seed(std::get<1>(GetParam()).c_str());
  GuardedBuffer buffer(BufferSize(e));

  // The fault-free call: its answer, and how many operations of each kind
  // it makes (every one of them is a fault point).
  Call reference = MakeCall(e, FreshCopy(), buffer.data());
  faults::Disarm();
  const Outcome clean = rel::Run(e, reference);
  std::map<Op, int> points;
  for (Op op : faults::kAllOps) points[op] = faults::Count(op);
  const std::string cleanText = buffer.str();
  ASSERT_TRUE(Documented(e, reference, clean.result)) << clean.result;
  ASSERT_EQ(clean.notices, 0) << "the fault-free call showed a notice";

  int injected = 0;
  for (bool persistent : {false, true}) {
    for (Op op : faults::kAllOps) {
      for (int n = 1; n <= points[op]; ++n) {
        SCOPED_TRACE(std::string(persistent ? "every " : "only ") + faults::OpName(op) +
                     " from number " + std::to_string(n));
        buffer.Refill();
        Call c = MakeCall(e, FreshCopy(), buffer.data());
        const std::vector<std::string> passed = c.texts;
        faults::Arm(op, n, persistent);
        const Outcome faulted = rel::Run(e, c);
        const bool fired = faults::Fired();
        faults::Disarm();
        EXPECT_TRUE(fired) << "the fault point was not reached again";
        ++injected;

        EXPECT_TRUE(Documented(e, c, faulted.result)) << "result " << faulted.result;
        ExpectBufferSound(e, faulted.result, buffer);
        // A failure result speaks for itself; a success result must come
        // with the right answer or a text that reads as a failure.
        if (e.out != Out::kNone && faulted.result == clean.result && buffer.str() != cleanText) {
          EXPECT_TRUE(FailureShape(e.family, cleanText, buffer.str()))
              << "answer " << ::testing::PrintToString(buffer.str());
        }
        ExpectStoreIntact(e, c.db);
        if (e.wrote && e.wrote(faulted.result, c)) {
          for (std::size_t k = 0; k < e.texts.size(); ++k) {
            ExpectStored(e, c, k, faulted.result, passed[k]);
          }
        }

        // The file serves again once the fault is gone: a reader answers as
        // before, a writer completes.
        buffer.Refill();
        Call again = MakeCall(e, c.db, buffer.data());
        const Outcome after = rel::Run(e, again);
        EXPECT_EQ(after.notices, 0) << "notice after the fault was gone";
        if (e.writes.empty()) {
          EXPECT_EQ(after.result, clean.result);
          EXPECT_EQ(buffer.str(), cleanText);
        } else {
          EXPECT_TRUE(Documented(e, again, after.result)) << after.result;
          EXPECT_EQ(IntegrityCheck(c.db), "ok");
        }
        if (::testing::Test::HasFailure()) return;  // one fault point's story is enough
      }
    }
  }
#if defined(__SANITIZE_ADDRESS__)
  EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "memory leaked under faults";
#endif
  RecordProperty("fault_points", injected);
}

std::string FaultName(const ::testing::TestParamInfo<FaultTest::ParamType>& info) {
  return std::get<0>(info.param) + "_" + std::get<1>(info.param);
}

INSTANTIATE_TEST_SUITE_P(Exports, FaultTest,
                         ::testing::Combine(::testing::ValuesIn(ExportNames()),
                                            ::testing::Values(std::string("WAL"),
                                                              std::string("DELETE"))),
                         FaultName);

// The shim itself: a fault fires exactly where it was armed, and a
// transient one lets the engine's next try succeed.
// The table the reliability tests walk holds every export the library
// lists, and nothing else.
TEST(Catalogue, CoversEveryExport) {
  std::vector<std::string> listed = BuiltExports();
  std::vector<std::string> covered = ExportNames();
  std::sort(listed.begin(), listed.end());
  std::sort(covered.begin(), covered.end());
  EXPECT_EQ(covered, listed);
}

class FaultVfsTest : public StoreTest {};

TEST_F(FaultVfsTest, FailsTheArmedOperationOnly) {
  faults::Install();
  const std::string db = Path("x.db");
  tvx_test::Exec(db, "CREATE TABLE T (A)");
  faults::Arm(Op::kOpen, 1, false);
  sqlite3* h = nullptr;
  EXPECT_EQ(sqlite3_open(db.c_str(), &h), SQLITE_CANTOPEN);
  sqlite3_close(h);
  EXPECT_TRUE(faults::Fired());
  faults::Arm(Op::kWrite, 1, false);
  ASSERT_EQ(sqlite3_open(db.c_str(), &h), SQLITE_OK);
  EXPECT_NE(sqlite3_exec(h, "INSERT INTO T VALUES (1)", nullptr, nullptr, nullptr), SQLITE_OK);
  EXPECT_TRUE(faults::Fired());
  EXPECT_EQ(sqlite3_exec(h, "INSERT INTO T VALUES (2)", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(h);
  faults::Disarm();
  EXPECT_EQ(tvx_test::Select(db, "SELECT A FROM T"), (Rows{{"2"}}));
}


// The duplicate check runs on a connection of its own and reads a failure
// as "no duplicate". A passing fault there must still not let the insert
// store the owner's item a second time.
TEST_F(FaultVfsTest, PassingFaultInDuplicateCheckStoresNoSecondItem) {
  faults::Install();
  for (Op op : {Op::kOpen, Op::kRead, Op::kLock}) {
    const std::string db = NewDatabase(std::string(faults::OpName(op)) + ".db");
    auto addLink = [&] {
      std::vector<std::string> values = {"alice", "0", db, "h1", "a", "0", "", "", "", "1",
                                         "",      "",  ""};
      std::vector<char*> record;
      for (auto& v : values) record.push_back(v.data());
      int result = -100;
      Capture([&] { result = AddLink(db.c_str(), record.data()); });
      return result;
    };
    ASSERT_EQ(addLink(), 1) << faults::OpName(op);
    faults::Arm(op, 1, false);
    EXPECT_EQ(addLink(), 0) << faults::OpName(op);
    EXPECT_TRUE(faults::Fired()) << faults::OpName(op);
    faults::Disarm();
    EXPECT_EQ(tvx_test::Select(db, "SELECT COUNT(*) FROM Items"), (Rows{{"1"}}))
        << faults::OpName(op);
  }
}

// An insert runs under a savepoint of its own, so that a row it must refuse
// can be undone. Outside a transaction that savepoint is the transaction the
// insert would have had: not one file operation more, syncs included.
TEST_F(FaultVfsTest, AnInsertUnderItsSavepointCostsNoFileOperationMore) {
  faults::Install();
  for (const char* mode : {"DELETE", "WAL"}) {
    std::map<Op, int> counts[2];
    for (int k = 0; k < 2; ++k) {
      const std::string db = NewDatabase(std::string(mode) + std::to_string(k) + ".db");
      tvx_test::Exec(db, std::string("PRAGMA journal_mode = ") + mode);
      Capture([&] {
        tvx::CDbSQLite connection;
        ASSERT_TRUE(connection.Open(db.c_str()));
        // Preparing a write sets the library's durability, outside the count.
        auto insert =
            connection.Prepare("INSERT INTO Groups (TUserID, GroupName) VALUES ('a', 'b')");
        faults::Disarm();
        if (k == 0) {
          EXPECT_TRUE(insert->Execute());
        } else {
          EXPECT_TRUE(connection.Insert(*insert).IsRow());
        }
        for (Op op : faults::kAllOps) counts[k][op] = faults::Count(op);
      });
    }
    EXPECT_GT(counts[0][Op::kSync], 0) << mode;
    for (Op op : faults::kAllOps) {
      EXPECT_EQ(counts[1][op], counts[0][op]) << mode << ", " << faults::OpName(op);
    }
  }
}

// When the commit at the savepoint's release fails, the insert fails as the
// plain insert does when its own commit fails: the same notice and message,
// and no row.
TEST_F(FaultVfsTest, AnInsertWhoseCommitFailsFailsAsAPlainOneDoes) {
  faults::Install();
  const char* insert = "INSERT INTO Groups (TUserID, GroupName) VALUES ('a', 'b')";
  struct Seen {
    bool done = true;
    std::string error;
    std::vector<Notice> notices;
    Rows rows;
  } seen[2];
  for (int k = 0; k < 2; ++k) {
    const std::string db = NewDatabase("commit" + std::to_string(k) + ".db");
    seen[k].notices = Capture([&] {
                        tvx::CDbSQLite connection;
                        ASSERT_TRUE(connection.Open(db.c_str()));
                        auto statement = connection.Prepare(insert);
                        faults::Arm(Op::kSync, 1, true);
                        seen[k].done = k == 0 ? statement->Execute()
                                              : connection.Insert(*statement).IsRow();
                        EXPECT_TRUE(faults::Fired());
                        faults::Disarm();
                        statement.reset();
                        seen[k].error = connection.LastErrorText();
                      }).notices;
    seen[k].rows = tvx_test::Select(db, "SELECT TUserID, GroupName FROM Groups");
  }
  EXPECT_FALSE(seen[1].done);
  EXPECT_EQ(seen[1].done, seen[0].done);
  EXPECT_EQ(seen[1].error, seen[0].error);
  EXPECT_EQ(seen[1].notices, seen[0].notices);
  EXPECT_EQ(seen[1].notices.size(), 1u);
  EXPECT_EQ(seen[1].rows, Rows{});
  EXPECT_EQ(seen[1].rows, seen[0].rows);
}

}  // namespace
}  // namespace tvx_test::rel
