// The connection and statement classes against real files.
#include <climits>
#include <filesystem>
#include <vector>

#include "db/CDbSQLite.h"
#include "db/CSqlStatement.h"
#include "support/store_test.h"

namespace tvx_test {
namespace {

using tvx::CDbSQLite;

// Each test reaches the database file in two ways: through a CDbSQLite inside Capture, which
// collects the printed lines and the notices, and through the fixture's Exec and Select, which set
// up and read back what is stored. An ASSERT inside a Capture lambda leaves only the lambda, so
// the checks after it still run.
class DbTest : public StoreTest {};

TEST_F(DbTest, OpenInMissingDirectoryFailsButKeepsHandle) {
  const std::string path = Path("no-such-dir/x.db");
  auto c = Capture([&] {
    CDbSQLite db;
    // SQLite hands back a handle even when an open fails. The message below is read from that
    // handle, so closing it on failure would lose the text.
    EXPECT_FALSE(db.Open(path.c_str()));
    EXPECT_STREQ(db.LastErrorText(), "unable to open database file");
    auto st = db.Prepare("SELECT 1");
    EXPECT_EQ(st->ColumnCount(), 0);
  });
  // The unprepared statement writes nothing; the kept handle is closed.
  EXPECT_EQ(c.out, kDbLines);
  // Neither the failed open nor the failed Prepare raises a notice. ExecuteResultsAndNotices shows
  // that SQL which cannot be prepared does raise one when it goes through RunStatement.
  EXPECT_TRUE(c.notices.empty());
}

TEST_F(DbTest, OpenOnMissingFileCreatesEmptyDatabase) {
  const std::string path = Path("fresh.db");
  auto c = Capture([&] {
    CDbSQLite db;
    EXPECT_TRUE(db.Open(path.c_str()));
    // Preparing against a missing table fails without writing. SQLite puts the first page into a
    // new file only at the first write, hence the size of 0 below.
    EXPECT_EQ(db.Prepare("SELECT * FROM Items")->ColumnCount(), 0);
  });
  ASSERT_TRUE(std::filesystem::exists(path));
  EXPECT_EQ(std::filesystem::file_size(path), 0u);
  EXPECT_EQ(c.out, kDbLines);
}

TEST_F(DbTest, PreparedStatementWritesItsDestructorLinesOnce) {
  auto c = Capture([&] {
    CDbSQLite db;
    ASSERT_TRUE(db.Open(db_.c_str()));
    // The returned statement is a temporary destroyed at the semicolon, before db, so its lines
    // come first in the expected output.
    db.Prepare("SELECT * FROM Items");
  });
  EXPECT_EQ(c.out, kStmtLines + kDbLines);
}

TEST_F(DbTest, ExecuteResultsAndNotices) {
  Exec("CREATE TABLE U (K TEXT UNIQUE NOT NULL)");
  // The cases share table U and depend on their order: the first stores 'a', so the same insert
  // then breaks UNIQUE. The SELECT gives false without a notice, because true means that the
  // statement ran to its end, not merely that nothing went wrong.
  struct Case {
    const char* sql;
    bool result;
    const char* noticePrefix;  // nullptr: no notice
  } cases[] = {
      {"INSERT INTO U (K) VALUES ('a')", true, nullptr},
      {"INSERT INTO U (K) VALUES ('a')", false, "SQLITE_ERROR "},  // constraint
      {"INSERT INTO U (K) VALUES (NULL)", false, "SQLITE_ERROR "},
      {"SELECT K FROM U", false, nullptr},                         // a row is ready
      {"INSERT INTO Nowhere VALUES (1)", false, "SQLITE_MISUSE "}, // cannot prepare
      {"this is not sql", false, "SQLITE_MISUSE "},
  };
  for (const Case& t : cases) {
    // Starts as the opposite of the expected value, so a case whose open fails cannot pass by
    // accident.
    bool result = !t.result;
    auto c = Capture([&] {
      CDbSQLite db;
      ASSERT_TRUE(db.Open(db_.c_str()));
      result = db.RunStatement(t.sql);
    });
    EXPECT_EQ(result, t.result) << t.sql;
    if (t.noticePrefix == nullptr) {
      EXPECT_TRUE(c.notices.empty()) << t.sql;
    } else {
      EXPECT_EQ(c.notices, std::vector<Notice>{StatementNotice(t.noticePrefix, t.sql)});
    }
  }
  // Only the first case leaves a row; the duplicate and the NULL are both refused.
  EXPECT_EQ(Select("SELECT K FROM U"), Rows{{"a"}});
}

TEST_F(DbTest, BusyStepShowsBusyNotice) {
  Exec("PRAGMA journal_mode=DELETE; CREATE TABLE T (V TEXT)");
  CDbSQLite holder;
  ASSERT_TRUE(holder.Open(db_.c_str()));
  auto c = Capture([&] {
    CDbSQLite db;
    ASSERT_TRUE(db.Open(db_.c_str()));  // no busy time-out: fails at once
    // Prepared before the lock is taken: preparing reads the schema, which an exclusive lock in
    // rollback-journal mode would block, and the failure would then not come from the step.
    auto insert = db.Prepare("INSERT INTO T VALUES ('x')");
    ASSERT_TRUE(holder.RunStatement("BEGIN EXCLUSIVE"));
    EXPECT_FALSE(insert->Execute());
    ASSERT_TRUE(holder.RunStatement("COMMIT"));
  });
  EXPECT_EQ(c.notices,
            std::vector<Notice>{StatementNotice("SQLITE_BUSY ", "INSERT INTO T VALUES ('x')")});
}

// SQLite compiles one statement at a time and leaves the rest of the text as a tail. That tail is
// dropped without an error, so RunStatement still answers true.
TEST_F(DbTest, OnlyTheFirstOfSeveralStatementsRuns) {
  Exec("CREATE TABLE T (V TEXT)");
  Capture([&] {
    CDbSQLite db;
    ASSERT_TRUE(db.Open(db_.c_str()));
    EXPECT_TRUE(db.RunStatement("INSERT INTO T VALUES ('1'); INSERT INTO T VALUES ('2')"));
  });
  EXPECT_EQ(Select("SELECT V FROM T"), Rows{{"1"}});
}

TEST_F(DbTest, ColumnTextForms) {
  // The columns have no declared type, so each value keeps its own storage class: NULL, integer,
  // blob, text and real. The blob holds the bytes A, B, 0, C.
  Exec("CREATE TABLE T (A, B, C, D, E);"
       "INSERT INTO T VALUES (NULL, 42, x'41420043', 'text', 1.5)");
  Capture([&] {
    CDbSQLite db;
    ASSERT_TRUE(db.Open(db_.c_str()));
    auto st = db.Prepare("SELECT A, B, C, D, E FROM T");
    ASSERT_EQ(st->ColumnCount(), 5);
    EXPECT_STREQ(st->ColumnText(1), "(null)") << "no row is current yet";
    ASSERT_TRUE(st->NextRow());
    EXPECT_STREQ(st->ColumnText(0), "(null)");
    EXPECT_STREQ(st->ColumnText(1), "42");
    EXPECT_STREQ(st->ColumnText(2), "AB");  // cut at the zero byte
    EXPECT_STREQ(st->ColumnText(3), "text");
    EXPECT_STREQ(st->ColumnText(4), "1.5");
    EXPECT_FALSE(st->NextRow());
    EXPECT_STREQ(st->ColumnText(3), "(null)") << "after the last row";
  });
}

TEST_F(DbTest, BindsByZeroBasedPosition) {
  Exec("CREATE TABLE T (A, B, C, D)");
  Capture([&] {
    CDbSQLite db;
    ASSERT_TRUE(db.Open(db_.c_str()));
    auto st = db.Prepare("INSERT INTO T VALUES (?1, ?2, ?3, ?4)");
    EXPECT_TRUE(st->BindText(0, "it's"));
    EXPECT_TRUE(st->BindInt(1, -7));
    EXPECT_TRUE(st->BindDouble(2, 2.5));
    EXPECT_TRUE(st->BindNull(3));
    // Position k binds placeholder ?k+1, so 4 would mean ?5. The refused bind leaves the four
    // earlier values in place, and Execute still succeeds.
    EXPECT_FALSE(st->BindInt(4, 1)) << "no fifth placeholder";
    EXPECT_TRUE(st->Execute());
    auto bad = db.Prepare("nonsense");
    EXPECT_FALSE(bad->BindText(0, "x"));
    EXPECT_FALSE(bad->BindInt(0, 1));
    EXPECT_FALSE(bad->NextRow());
  });
  // typeof(B) shows that the number was bound as an integer and not as text; the untyped column
  // would have kept either.
  EXPECT_EQ(Select("SELECT A, typeof(B), B, C, D FROM T"),
            (Rows{{"it's", "integer", "-7", "2.5", "<NULL>"}}));
}

TEST_F(DbTest, LastInsertIdKeepsLow32Bits) {
  Exec("CREATE TABLE T (ID INTEGER PRIMARY KEY, V)");
  struct Case {
    long long rowid;
    // 4294967301 is 2^32 + 5 and keeps 5. 2147483648 is 2^31, whose low 32 bits read as a signed
    // int are INT_MIN, spelled as a subtraction because 2147483648 does not fit an int literal.
    int expected;
  } cases[] = {{7, 7}, {4294967296LL + 5, 5}, {2147483648LL, -2147483647 - 1}};
  for (const Case& t : cases) {
    int id = 0;
    Capture([&] {
      CDbSQLite db;
      ASSERT_TRUE(db.Open(db_.c_str()));
      ASSERT_TRUE(db.RunStatement(
          ("INSERT INTO T (ID, V) VALUES (" + std::to_string(t.rowid) + ", 1)").c_str()));
      // The last insert id belongs to the connection, so it is read before db closes.
      id = db.LastInsertId();
    });
    EXPECT_EQ(id, t.expected) << t.rowid;
  }
}

// An insert keeps its row only when an id in 1..INT_MAX names it; a refused
// row and a failed insert are undone. Silent but for a failed statement's
// own notice, and the engine's message of a failure outlives the undo.
TEST_F(DbTest, InsertKeepsOnlyRowsThatAnIntAboveZeroNames) {
  using Outcome = tvx::Insertion::Outcome;
  // SQLite gives a new row the largest ID plus one: 2147483646 leads to INT_MAX, which is kept,
  // while 2147483647 leads to 2147483648, which is refused. A refused row still reports the id it
  // had; kNoRow and kFailed report 0.
  struct Case {
    const char* label;
    const char* largest;  // the table's largest ID before the insert, or nullptr
    const char* sql;
    Outcome outcome;
    long long rowId;
  } cases[] = {
      {"first row", nullptr, "INSERT INTO T (V) VALUES ('x')", Outcome::kRow, 1},
      {"up to INT_MAX", "2147483646", "INSERT INTO T (V) VALUES ('x')", Outcome::kRow, INT_MAX},
      {"past INT_MAX", "2147483647", "INSERT INTO T (V) VALUES ('x')", Outcome::kRefused,
       2147483648LL},
      {"past 32 bits", "4294967295", "INSERT INTO T (V) VALUES ('x')", Outcome::kRefused,
       4294967296LL},
      {"zero", "-1", "INSERT INTO T (V) VALUES ('x')", Outcome::kRefused, 0},
      {"negative", "-5", "INSERT INTO T (V) VALUES ('x')", Outcome::kRefused, -4},
      {"nothing inserted", "7", "INSERT INTO T (V) SELECT 'x' WHERE 0", Outcome::kNoRow, 0},
      {"constraint", "7", "INSERT INTO T (V) VALUES (NULL)", Outcome::kFailed, 0},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.label);
    // A database for each case keeps the largest ID exactly as the case sets it. The label becomes
    // the file name, so labels must differ.
    const std::string db = NewDatabase(std::string(t.label) + ".db");
    tvx_test::Exec(db, "CREATE TABLE T (ID INTEGER PRIMARY KEY, V NOT NULL)");
    if (t.largest != nullptr) {
      tvx_test::Exec(db, std::string("INSERT INTO T VALUES (") + t.largest + ", 'old')");
    }
    const Rows before = tvx_test::Select(db, "SELECT * FROM T");
    tvx::Insertion row{Outcome::kFailed, 0};
    std::string error;
    auto c = Capture([&] {
      CDbSQLite connection;
      ASSERT_TRUE(connection.Open(db.c_str()));
      // The temporary statement lives until the end of this full expression, so it outlasts the
      // Insert call and is gone before the connection closes.
      row = connection.Insert(*connection.Prepare(t.sql));
      error = connection.LastErrorText();
    });
    EXPECT_EQ(row.outcome, t.outcome);
    EXPECT_EQ(row.rowId, t.rowId);
    EXPECT_EQ(c.out, kStmtLines + kDbLines) << "the savepoint is silent";
    // Only kRow may change the table. Its new ID is one above the largest, so appending it matches
    // ORDER BY ID.
    Rows expected = before;
    if (t.outcome == Outcome::kRow) expected.push_back({std::to_string(t.rowId), "x"});
    EXPECT_EQ(tvx_test::Select(db, "SELECT * FROM T ORDER BY ID"), expected);
    if (t.outcome == Outcome::kFailed) {
      EXPECT_EQ(c.notices, (std::vector<Notice>{StatementNotice("SQLITE_ERROR ", t.sql)}));
      EXPECT_EQ(error, "NOT NULL constraint failed: T.V");
    } else {
      EXPECT_TRUE(c.notices.empty());
    }
  }
}

// A host may hold a transaction open on the connection: the insert's
// savepoint nests in it, undoes only the insert, and commits nothing.
TEST_F(DbTest, InsertNestsInAnOpenTransaction) {
  using Outcome = tvx::Insertion::Outcome;
  Exec("CREATE TABLE T (ID INTEGER PRIMARY KEY, V NOT NULL)");
  Capture([&] {
    CDbSQLite db;
    ASSERT_TRUE(db.Open(db_.c_str()));
    // IMMEDIATE takes the write lock at once but still admits readers, which the Select from
    // another connection below needs.
    ASSERT_TRUE(db.RunStatement("BEGIN IMMEDIATE"));
    // Leaves exactly one usable id: 'kept' gets 2147483647, and 'refused' would get 2147483648.
    ASSERT_TRUE(db.RunStatement("INSERT INTO T VALUES (2147483646, 'outer')"));
    EXPECT_EQ(db.Insert(*db.Prepare("INSERT INTO T (V) VALUES ('kept')")).outcome, Outcome::kRow);
    EXPECT_EQ(db.Insert(*db.Prepare("INSERT INTO T (V) VALUES ('refused')")).outcome,
              Outcome::kRefused);
    EXPECT_EQ(db.Insert(*db.Prepare("INSERT INTO T (V) VALUES (NULL)")).outcome, Outcome::kFailed);
    // Nothing is committed yet: another connection sees none of it.
    EXPECT_EQ(Select("SELECT COUNT(*) FROM T"), Rows{{"0"}});
    // COMMIT fails when no transaction is open, so its success shows that none of the three
    // inserts ended the outer one, not even the refused or the failed one.
    EXPECT_TRUE(db.RunStatement("COMMIT"));
  });
  EXPECT_EQ(Select("SELECT * FROM T ORDER BY ID"),
            (Rows{{"2147483646", "outer"}, {"2147483647", "kept"}}));
}

}  // namespace
}  // namespace tvx_test
