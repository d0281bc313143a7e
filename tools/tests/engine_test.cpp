// The tool's own connections: the library's engine defences, and the bound
// on each statement's time counted from that statement's first step.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "engine.h"

namespace tvxtool {
namespace {

using std::chrono::milliseconds;

// Seconds of work without the bound, so that a connection without it fails
// the test instead of holding it.
constexpr char kLong[] =
    "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 10000000) "
    "SELECT count(*) FROM c";
// Some hundred thousand instructions: a few milliseconds.
constexpr char kBrief[] =
    "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 20000) "
    "SELECT count(*) FROM c";

class ToolEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = Open(":memory:", SQLITE_OPEN_READWRITE, &error_);
    ASSERT_TRUE(db_) << error_;
  }
  void TearDown() override { tvx::SetStatementTimeBound(milliseconds(0)); }

  Db db_;
  std::string error_;
};

TEST_F(ToolEngine, OpensWithTheLibrarysDefences) {
  int defensive = -1;
  sqlite3_db_config(db_.get(), SQLITE_DBCONFIG_DEFENSIVE, -1, &defensive);
  EXPECT_EQ(defensive, 1);
  std::vector<std::string> check;
  ASSERT_TRUE(Column(db_.get(), "PRAGMA cell_size_check", &check, &error_)) << error_;
  EXPECT_EQ(check, std::vector<std::string>{"1"});
}

TEST_F(ToolEngine, EndsAStatementThatRunsPastTheBound) {
  tvx::SetStatementTimeBound(milliseconds(50));
  std::vector<std::string> rows;
  EXPECT_FALSE(Column(db_.get(), kLong, &rows, &error_));
  EXPECT_EQ(error_, "interrupted (it ran past the bound of 0 s on one statement)");
  EXPECT_FALSE(Exec(db_.get(), std::string("CREATE TABLE t AS ") + kLong, &error_));
  EXPECT_NE(error_.find("interrupted"), std::string::npos) << error_;
}

TEST_F(ToolEngine, EachStatementHasTheWholeBound) {
  tvx::SetStatementTimeBound(milliseconds(200));
  std::vector<std::string> rows;
  ASSERT_TRUE(Column(db_.get(), "SELECT 1", &rows, &error_)) << error_;
  // Counted from the first statement, the next one would be past the bound.
  std::this_thread::sleep_for(milliseconds(400));
  rows.clear();
  ASSERT_TRUE(Column(db_.get(), kBrief, &rows, &error_)) << error_;
  EXPECT_EQ(rows, std::vector<std::string>{"20000"});
}

}  // namespace
}  // namespace tvxtool
