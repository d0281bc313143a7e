// The two database checks.
#include <filesystem>

#include "support/store_test.h"
#include "tolvexstore.h"

namespace tvx_test {
namespace {

class ChecksTest : public StoreTest {};

// Tables of a single column X, enough for a check that goes by table names. A left_out that equals
// none of the thirteen names leaves nothing out.
std::string TablesExcept(const std::string& left_out) {
  std::string sql;
  for (const char* t : {"AppProperties", "Contact_Devices", "Contacts", "Devices", "Items",
                        "LinkSets", "MimeTypes", "PendingTransfers", "StyleSheets",
                        "TemplateTags", "Templates", "Groups", "GLICP"}) {
    if (left_out != t) sql += std::string("CREATE TABLE ") + t + " (X);";
  }
  return sql;
}

TEST_F(ChecksTest, VerifyLocalDBSchema) {
  // Together the cases pin down how a name is matched: as text anywhere inside a table's name,
  // with case counting and views not. ItemsOld therefore satisfies Items, while items does not.
  struct Case {
    const char* name;
    std::string sql;
    int expected;
  } cases[] = {
      {"all tables", TablesExcept(""), 1},
      // "Devices" still stands inside "Contact_Devices".
      {"no Devices", TablesExcept("Devices"), 1},
      {"no PendingTransfers", TablesExcept("PendingTransfers"), 0},
      {"only a view of Items",
       TablesExcept("Items") + "CREATE VIEW Items AS SELECT 1;", 0},
      {"ItemsOld stands in for Items",
       TablesExcept("Items") + "CREATE TABLE ItemsOld (X);", 1},
      {"lower-case items", TablesExcept("Items") + "CREATE TABLE items (X);", 0},
  };
  for (const Case& t : cases) {
    // Each case has a file named after it, so no tables carry over from the case before.
    const std::string db = DatabaseFrom(t.sql, std::string(t.name) + ".db");
    // The check answers 0 or 1, so -1 shows a result that was never assigned.
    int r = -1;
    auto c = Capture([&] { r = VerifyLocalDBSchema(db.c_str()); });
    EXPECT_EQ(r, t.expected) << t.name;
    // The trace is the same whether or not the tables are found.
    EXPECT_EQ(c.out, "VerifyLocalDBSchema\n" + kStmtLines + kDbLines);
  }
  EXPECT_EQ(VerifyLocalDBSchema(db_.c_str()), 1) << "reference schema";
}

TEST_F(ChecksTest, VerifyLocalDBSchemaOnMissingAndEmptyFiles) {
  const std::string fresh = Path("fresh.db");
  // The first call creates the file and the second finds it there, empty; both answer 0.
  EXPECT_EQ(VerifyLocalDBSchema(fresh.c_str()), 0);
  EXPECT_TRUE(std::filesystem::exists(fresh)) << "the engine leaves an empty file";
  EXPECT_EQ(VerifyLocalDBSchema(fresh.c_str()), 0);
  int r = -1;
  // Here the folder is missing too, so the engine cannot create the file. The answer is again 0,
  // without a notice.
  auto c = Capture([&] { r = VerifyLocalDBSchema(Path("missing/x.db").c_str()); });
  EXPECT_EQ(r, 0);
  EXPECT_TRUE(c.notices.empty());
}

// Test opens tolvex1.dat by its bare name, so these tests run with dir_ as the current directory.
class ProbeTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
  }
  void TearDown() override {
    // Done before the base class tears down, so the process no longer stands in dir_ by then.
    std::filesystem::current_path(previous_);
    StoreTest::TearDown();
  }
  std::filesystem::path previous_;
};

// A new file has no Contacts table: the insert and the delete each leave a notice, and no
// statement is traced.
TEST_F(ProbeTest, CreatesTheFileWhenMissing) {
  auto c = Capture([] { ::Test(); });
  EXPECT_TRUE(std::filesystem::exists("tolvex1.dat"));
  EXPECT_EQ(c.out, kDbLines);
  EXPECT_EQ(c.notices,
            (std::vector<Notice>{
                StatementNotice("SQLITE_MISUSE ", "INSERT INTO Contacts (TolvexUserID) VALUES (?1)"),
                StatementNotice("SQLITE_MISUSE ", "DELETE FROM Contacts WHERE TolvexUserID = ?1")}));
}

TEST_F(ProbeTest, LeavesContactsAsItFoundThem) {
  tvx_test::Exec(Path("tolvex1.dat"), SchemaSql() +
       "INSERT INTO Contacts (TolvexUserID) VALUES ('alice'), ('tvxprobe');");
  auto c = Capture([] { ::Test(); });
  EXPECT_TRUE(c.notices.empty());
  EXPECT_EQ(c.out, kStmtLines + kStmtLines + kStmtLines + kDbLines);
  // The probe deletes by user id, not by row, so the tvxprobe row stored beforehand goes as well
  // and only alice is left.
  EXPECT_EQ(tvx_test::Select(Path("tolvex1.dat"), "SELECT TolvexUserID FROM Contacts"),
            Rows{{"alice"}});
}

TEST_F(ProbeTest, ReportsAFailedOpen) {
  ASSERT_TRUE(std::filesystem::create_directory("tolvex1.dat"));  // a directory cannot be opened
  auto c = Capture([] { ::Test(); });
  // rfind from position 0 tests for a prefix. The two notices show that statements are still tried
  // after the failed open.
  EXPECT_EQ(c.out.rfind("Error: unable to open database file\n", 0), 0u) << c.out;
  EXPECT_EQ(c.notices.size(), 2u);
}

}  // namespace
}  // namespace tvx_test
