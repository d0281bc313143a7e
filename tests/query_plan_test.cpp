// The engine's plan for every statement the library prepares, recorded while
// a script calls every export (so the texts built at run time are the real
// ones: listing variants, ListItems modes, order clauses, contact forms).
// A statement that looks rows up by hash, owner, GUID, record id, link column
// or property name must not scan a whole table: its cost would grow with the
// file instead of with what it finds.
#include <sqlite3.h>

#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "export_script.h"
#include "plan.h"
#include "support/store_test.h"

namespace tvx_test {
namespace {

using tvx_statements::Prepared;
using tvx_statements::Step;

// Everything after the first WHERE or ON: the columns a statement selects by.
const std::regex kKeyLookup(
    R"(\b(FileHash|LinkSetHash|TUserID|TolvexUserID|TolvexContactUserID|DeviceGUID|ID|)"
    R"(ContactID|DeviceID|GroupID|FK_Contact|FK_Group|FK_Item|FK_DeviceID|FK_ContactID|Name))"
    R"(\s*(=|LIKE\b|IN\b))",
    std::regex::icase);

bool LooksUpByKey(const std::string& sql) {
  std::smatch where;
  if (!std::regex_search(sql, where, std::regex(R"(\b(WHERE|ON)\b)", std::regex::icase))) {
    return false;
  }
  const std::string condition = where.suffix();
  return std::regex_search(condition, kKeyLookup);
}

std::vector<std::string> ListedExports() { return ReadExportList(TVX_EXPORTS_LIST); }

class QueryPlanTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    script_ = std::make_unique<tvx_statements::ExportScript>(dir_, SchemaSql());
  }

  std::vector<Step> Script() { return script_->Steps(); }

  std::unique_ptr<tvx_statements::ExportScript> script_;
};

TEST_F(QueryPlanTest, EveryExportIsScripted) {
  std::set<std::string> scripted;
  for (const Step& s : Script()) scripted.insert(s.exportName);
  for (const std::string& name : ListedExports()) {
    // No statements.
    if (name == "FreeLibraryMem" || name == "TestEmbeddedDB" || name == "SetNoticeHandler") {
      continue;
    }
    // No statements of their own: the calls in a session prepare theirs.
    if (name == "OpenSession" || name == "CloseSession" || name == "BeginBatch" ||
        name == "CommitBatch" || name == "RollbackBatch") {
      continue;
    }
    EXPECT_TRUE(scripted.count(name)) << name << " prepares statements the plans do not see";
  }
}

TEST_F(QueryPlanTest, NoLookupScansATable) {
  std::set<Prepared> all;
  for (const Step& step : Script()) {
    std::set<Prepared> seen;
    const Captured c = Capture([&] { seen = tvx_statements::RecordPrepared(step.call); });
    EXPECT_TRUE(c.notices.empty()) << step.exportName << ": " << c.notices.front();
    EXPECT_FALSE(seen.empty()) << step.exportName << " prepared nothing";
    all.insert(seen.begin(), seen.end());
  }

  const std::string plans = NewDatabase("plans.db");
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(plans.c_str(), &db), SQLITE_OK);
  int checked = 0;
  for (const Prepared& prepared : all) {
    const std::string& sql = prepared.first;
    std::vector<std::string> plan;
    const bool planned =
        tvx_statements::ExplainQueryPlan(db, sql, prepared.second == tvx::Plan::kOnText, &plan);
    if (!planned || !LooksUpByKey(sql)) continue;  // cannot run, or reads whole tables
    ++checked;
    std::string shown;
    for (const std::string& line : plan) shown += "\n    " + line;
    for (const std::string& line : plan) {
      EXPECT_FALSE(tvx_statements::ScansATable(line)) << sql << shown;
    }
  }
  sqlite3_close(db);
  EXPECT_GT(checked, 40) << "the script reached too few lookups";
}

}  // namespace
}  // namespace tvx_test
