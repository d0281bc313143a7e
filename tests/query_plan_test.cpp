// The engine's plan for every statement the library prepares, recorded while
// a script calls every export (so the texts built at run time are the real
// ones: listing variants, ListItems modes, order clauses, contact forms).
// A statement that looks rows up by hash, owner, GUID, record id, link column
// or property name must not scan a whole table: its cost would grow with the
// file instead of with what it finds.
#include <sqlite3.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "contacts_record.h"
#include "db/CSqlStatement.h"
#include "support/local_paths.h"
#include "support/store_test.h"
#include "tolvexstore.h"

namespace tvx_test {
namespace {

using Prepared = std::pair<std::string, tvx::Plan>;

std::mutex g_mutex;
std::set<Prepared>* g_recorded = nullptr;

void RecordStatement(const char* sql, tvx::Plan plan) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_recorded != nullptr) g_recorded->insert({sql, plan});
}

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

struct Plan {
  bool prepared = false;
  std::vector<std::string> lines;
};

// Planned as the library has the engine plan it. Every parameter is bound to
// the text 7: it serves as an id, a limit and a LIKE pattern without
// wildcards, the way callers pass their values, so a statement planned on
// its values gets the plan that callers get.
Plan Explain(sqlite3* db, const Prepared& prepared) {
  const std::string& sql = prepared.first;
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_QPSG, prepared.second == tvx::Plan::kOnText,
                    nullptr);
  Plan plan;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, ("EXPLAIN QUERY PLAN " + sql).c_str(), -1, &st, nullptr) !=
      SQLITE_OK) {
    return plan;
  }
  plan.prepared = true;
  for (int i = 1; i <= sqlite3_bind_parameter_count(st); ++i) {
    sqlite3_bind_text(st, i, "7", -1, SQLITE_STATIC);
  }
  while (sqlite3_step(st) == SQLITE_ROW) {
    plan.lines.push_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 3)));
  }
  sqlite3_finalize(st);
  return plan;
}

bool ScansATable(const std::string& line) {
  return line.rfind("SCAN ", 0) == 0 && line != "SCAN CONSTANT ROW";
}

std::vector<std::string> ListedExports() {
  std::ifstream in(TVX_EXPORTS_LIST);
  std::vector<std::string> names;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line[0] != '#') names.push_back(line);
  }
  return names;
}

struct Step {
  const char* exportName;
  std::function<void()> call;
};

class QueryPlanTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    Exec("INSERT INTO Items (ID, TUserID, Security, LocalPath, FileHash, DisplayName,"
         " IsDirectory) VALUES (1, 'alice', '0', '/a', 'h1', 'a', '0'),"
         " (2, 'alice', '2', '/b', 'h2', 'b', '1');"
         "INSERT INTO LinkSets (ID, LinkSetHash) VALUES (5, 'ls5');"
         "INSERT INTO Groups (GroupID, TUserID, GroupName) VALUES (1, 'alice', 'friends');"
         "INSERT INTO GLICP (TUserID, FK_Contact, FK_Group) VALUES ('alice', 1, 1);"
         "INSERT INTO GLICP (TUserID, FK_Item, FK_Group) VALUES ('alice', 1, 1);"
         "INSERT INTO MimeTypes VALUES ('txt', 'text/plain');"
         "INSERT INTO StyleSheets VALUES (1, 's', 'c');"
         "INSERT INTO Templates VALUES (1, 't', 'c');"
         "INSERT INTO TemplateTags VALUES (1, 'a', 'b');");
    NewDatabase("tolvex1.dat");  // the file of Test, in the directory it runs in
    MakeFile(Path("file.txt"));
    MakeDirectory(Path("folder"));
  }

  // Every export, on the paths that prepare each of its statements.
  std::vector<Step> Script() {
    const char* db = db_.c_str();
    return {
        {"VerifyLocalDBSchema", [=] { VerifyLocalDBSchema(db); }},
        {"Test", [this] {
           // Its file lives in the current directory.
           const std::filesystem::path here = std::filesystem::current_path();
           std::filesystem::current_path(dir_);
           ::Test();
           std::filesystem::current_path(here);
         }},
        {"ItemFromRecordID", [=] { ItemFromRecordID(Out(), 1, db, 0); }},
        {"ItemFromHash", [=] { ItemFromHash(Out(), "h1", db, User("alice"), 0); }},
        {"PathFromHash", [=] { PathFromHash(Out(), "h1", db, "alice", 0); }},
        {"CommentFromHash", [=] { CommentFromHash(Out(), "h1", db, 0); }},
        {"WhatIsID", [=] { WhatIsID(5, db); }},
        {"WhatIs", [=] { WhatIs("ls5", db); }},
        {"GetListForContact", [=] { Listings(GetListForContact, db); }},
        {"GetListForContactPublic", [=] { Listings(GetListForContactPublic, db); }},
        {"GetListForContactSecure", [=] { Listings(GetListForContactSecure, db); }},
        {"GetListForContactWithFilter", [=] { Listings(GetListForContactWithFilter, db); }},
        {"AddDirectory", [=] { AddDirectory(db, Item("h3", Path("folder"))); }},
        {"AddLink", [=] {
           AddLink(db, Item("h4", Path("file.txt")));
           AddLink(db, Item("h5", Path("folder")));
         }},
        {"ModifyLink", [=] { ModifyLink(1, db, Item("h1", "/a")); }},
        {"GetThumbNail", [=] { GetThumbNail(Out(), "h1", db, 0); }},
        {"SetThumbNail", [=] { SetThumbNail(db, 1, "img", 3); }},
        {"GetFileNumber", [=] { GetFileNumber(User("alice"), db); }},
        {"GetDirectoryNumber", [=] { GetDirectoryNumber(User("alice"), db); }},
        {"ListItems", [=] {
           for (int mode = 0; mode <= 5; ++mode) ListItems(Out(), User("alice"), 1, mode, db, 0);
         }},
        {"AddGroup", [=] { AddGroup(db, Group("alice", "work")); }},
        {"RenameGroup", [=] { RenameGroup(1, "family", db); }},
        {"IsGroupNameAvailable", [=] { IsGroupNameAvailable("alice", "family", db); }},
        {"GetGroupsByOwner", [=] { GetGroupsByOwner(Out(), User("alice"), db, 0); }},
        {"AddContactToGroup", [=] { AddContactToGroup(User("alice"), 1, 1, db); }},
        {"RemoveContactFromGroup", [=] { RemoveContactFromGroup(User("alice"), 1, 1, db); }},
        {"AddItemToGroup", [=] { AddItemToGroup(User("alice"), 1, 1, db); }},
        {"RemoveItemFromGroup", [=] { RemoveItemFromGroup(User("alice"), 1, 1, db); }},
        {"AddItemToContact", [=] { AddItemToContact(User("alice"), 1, 1, db); }},
        {"RemoveItemFromContact", [=] { RemoveItemFromContact(User("alice"), 1, 1, db); }},
        {"AddContact", [=] {
           // A new device and contact, then the same again (the updates),
           // then a contact without a device.
           for (int k = 0; k < 2; ++k) AddContact(db, Contact("bob", "guid-1"));
           AddContact(db, Contact("carol", "(null)"));
         }},
        {"ModifyContact", [=] { ModifyContact(1, db, Contact("bob", "guid-2")); }},
        {"ModifyContactUser", [=] {
           ModifyContactUser(User("alice"), User("bob"), db, Contact("bob", "guid-3"));
         }},
        {"ListContacts", [=] {
           ListContacts(Out(), User("alice"), db, 0);
           ListContacts(Out(), User(""), db, 0);
         }},
        {"ListContactsInGroup", [=] { ListContactsInGroup(Out(), User("alice"), 1, db, 0); }},
        {"ListContactsInNoGroup", [=] { ListContactsInNoGroup(Out(), User("alice"), db, 0); }},
        {"GetRecsUser", [=] { GetRecsUser(Out(), "alice", db, 0); }},
        {"GetContactStatus", [=] { GetContactStatus(Out(), User("alice"), User("bob"), db, 0); }},
        {"GetContactStatusEmail",
         [=] { GetContactStatusEmail(Out(), User("alice"), "bob@example.org", db); }},
        {"GetSingleContactEmail", [=] {
           for (const char* guid : {"guid-1", "(null)"}) {
             GetSingleContactEmail(Out(), User("alice"), "bob@example.org", guid, db, 0);
           }
         }},
        {"GetSingleContactUser", [=] {
           for (const char* guid : {"guid-1", "(null)"}) {
             GetSingleContactUser(Out(), User("alice"), User("bob"), guid, db, 0);
           }
         }},
        {"GetSingleContactGroup", [=] {
           GetSingleContactGroup(Out(), User("alice"), User("1"), "1", db, 0);
           GetSingleContactGroup(Out(), User("a"), User("1"), "", db, 0);
         }},
        {"DeleteContact", [=] { DeleteContact(1, db); }},
        {"DeleteGroup", [=] { DeleteGroup(User("alice"), 1, db); }},
        {"DeleteItem", [=] { DeleteItem(2, db); }},
        {"GetMimeTypes", [=] { GetMimeTypes(Out(), db, 0); }},
        {"GetMimeType", [=] { GetMimeType(Out(), "txt", db, 0); }},
        {"GetStyleSheet", [=] { GetStyleSheet(Out(), "1", db, 0); }},
        {"GetTemplate", [=] { GetTemplate(Out(), "1", db, 0); }},
        {"GetTemplateTags", [=] { GetTemplateTags(Out(), db, 0); }},
        {"SetPropertyValue", [=] { SetPropertyValue("p", "v", db); }},
        {"GetPropertyValue", [=] { GetPropertyValue(Out(), "p", db); }},
    };
  }

  // Owner given and not, paged and not, with an order fragment and without.
  void Listings(decltype(&GetListForContact) listing, const char* db) {
    for (const char* owner : {"alice", ""}) {
      for (const char* fragment : {"", "DisplayName DESC, ID"}) {
        for (int limit : {20, -1}) {
          listing(Out(), "root", User(owner), User("bob"), fragment, 1, limit, db, 0);
        }
      }
    }
  }

  char* Out() { return out_.data(); }
  char* User(const char* id) { return strings_.emplace_back(id).data(); }
  char** Item(const char* hash, const std::string& path) {
    return Record({"alice", "0", path, hash, "name", "0", hash, "t", "t", "1", "c", "", "0"});
  }
  char** Group(const char* owner, const char* name) { return Record({owner, name}); }
  char** Contact(const char* user, const char* guid) {
    records_.push_back(ContactRecord::Make("alice", user, guid));
    return records_.back().get();
  }
  char** Record(std::vector<std::string> values) {
    records_.emplace_back(std::move(values));
    return records_.back().get();
  }

  std::vector<char> out_ = std::vector<char>(1 << 16);
  std::deque<std::string> strings_;
  std::deque<ContactRecord> records_;
};

TEST_F(QueryPlanTest, EveryExportIsScripted) {
  std::set<std::string> scripted;
  for (const Step& s : Script()) scripted.insert(s.exportName);
  for (const std::string& name : ListedExports()) {
    if (name == "FreeLibraryMem" || name == "TestEmbeddedDB") continue;  // no statements
    EXPECT_TRUE(scripted.count(name)) << name << " prepares statements the plans do not see";
  }
}

TEST_F(QueryPlanTest, NoLookupScansATable) {
  std::set<Prepared> all;
  for (const Step& step : Script()) {
    std::set<Prepared> seen;
    {
      std::lock_guard<std::mutex> lock(g_mutex);
      g_recorded = &seen;
    }
    tvx::SetPrepareObserver(&RecordStatement);
    const Captured c = Capture(step.call);
    tvx::SetPrepareObserver(nullptr);
    {
      std::lock_guard<std::mutex> lock(g_mutex);
      g_recorded = nullptr;
    }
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
    const Plan plan = Explain(db, prepared);
    if (!plan.prepared || !LooksUpByKey(sql)) continue;  // cannot run, or reads whole tables
    ++checked;
    std::string shown;
    for (const std::string& line : plan.lines) shown += "\n    " + line;
    for (const std::string& line : plan.lines) {
      EXPECT_FALSE(ScansATable(line)) << sql << shown;
    }
  }
  sqlite3_close(db);
  EXPECT_GT(checked, 40) << "the script reached too few lookups";
}

}  // namespace
}  // namespace tvx_test
