// Sessions and batches: calls in a session answer as outside one, on one
// connection that sees other writers and holds no lock between calls; a
// batch is one transaction, lost as a whole when the engine ends it.
#include <sqlite3.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#  include <windows.h>
#endif

#include "contacts_record.h"
#include "db/CDbSQLite.h"
#include "db/CSqlStatement.h"
#include "export_script.h"
#include "support/store_test.h"
#include "tolvexstore.h"

namespace tvx_test {
namespace {

using Clock = std::chrono::steady_clock;

// The trace of a call outside a session, less the lines of its connections.
std::string WithoutConnectionLines(std::string trace) {
  for (std::size_t at; (at = trace.find(kDbLines)) != std::string::npos;) {
    trace.erase(at, kDbLines.size());
  }
  return trace;
}

const char kSeed[] =
    "INSERT INTO Items (ID, TUserID, Security, LocalPath, FileHash, DisplayName, IsDirectory,"
    " Comment, ThumbNail) VALUES (1, 'alice', '0', '/a', 'h1', 'a', '0', 'first', 'QUJD'),"
    " (2, 'alice', '2', '/b', 'h2', 'b', '1', 'second', NULL);"
    "INSERT INTO Contacts (ContactID, TolvexUserID, TolvexContactUserID, EmailAddress,"
    " ContactStatus) VALUES (1, 'alice', 'bob', 'bob@x', 'online');"
    "INSERT INTO Groups (GroupID, TUserID, GroupName) VALUES (1, 'alice', 'friends');"
    "INSERT INTO GLICP (TUserID, FK_Contact, FK_Group) VALUES ('alice', 1, 1);"
    "INSERT INTO MimeTypes VALUES ('txt', 'text/plain');"
    "INSERT INTO AppProperties (Name, Value) VALUES ('p', 'v');";

// Every row of every table, for telling two files apart.
Rows Contents(const std::string& db) {
  Rows all;
  for (const std::vector<std::string>& table :
       Select(db, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name")) {
    for (std::vector<std::string>& row :
         Select(db, "SELECT * FROM \"" + table[0] + "\" ORDER BY rowid")) {
      row.insert(row.begin(), table[0]);
      all.push_back(std::move(row));
    }
  }
  return all;
}

// Another connection's write, refused at once while the file is locked.
int WriteNow(const std::string& db, const char* sql) {
  sqlite3* h = nullptr;
  sqlite3_open(db.c_str(), &h);
  const int rc = sqlite3_exec(h, sql, nullptr, nullptr, nullptr);
  sqlite3_close(h);
  return rc;
}

class SessionTest : public StoreTest {
 protected:
  void TearDown() override {
    // No session outlives its test, whatever the test asserted.
    while (CloseSession(db_.c_str()) == TVX_DONE) {
    }
    StoreTest::TearDown();
  }

  std::string Seeded(const std::string& name) {
    const std::string db = NewDatabase(name);
    tvx_test::Exec(db, kSeed);
    return db;
  }

  std::string Property(const char* name, const std::string& db = "") {
    std::vector<char> out(TVX_SHORT_OUTPUT_LIMIT, '#');
    const int r = GetPropertyValue(out.data(), name, (db.empty() ? db_ : db).c_str());
    return std::to_string(r) + ":" + out.data();
  }
};

// ---- answers as outside -------------------------------------------------

// Every export, as the statement script calls it (each on the paths that
// prepare each of its statements), on two copies of one file: once on
// connections of their own, once in a session, and once in a batch. Every
// call writes the same lines but its connections', leaves the same text in
// its buffer and shows no notice; the files end alike.
TEST_F(SessionTest, EveryExportAnswersAsOutsideASession) {
  const std::string schema = SchemaSql();
  struct Run {
    std::vector<std::string> traces, texts;
    Rows contents;
  };
  auto run = [&](const std::string& folder, bool session, bool batch) {
    std::filesystem::create_directory(Path(folder));
    tvx_statements::ExportScript script(Path(folder), schema);
    const char* db = script.Database().c_str();
    Run r;
    if (session) {
      EXPECT_EQ(OpenSession(db), TVX_DONE);
    }
    if (batch) {
      EXPECT_EQ(BeginBatch(db), TVX_DONE);
    }
    for (const tvx_statements::Step& step : script.Steps()) {
      const Captured c = Capture(step.call);
      EXPECT_TRUE(c.notices.empty()) << step.exportName << ": " << c.notices.front();
      r.traces.push_back(c.out);
      r.texts.emplace_back(script.Output());
    }
    if (batch) {
      EXPECT_EQ(CommitBatch(db), TVX_DONE);
    }
    if (session) {
      EXPECT_EQ(Capture([&] { EXPECT_EQ(CloseSession(db), TVX_DONE); }).out, kDbLines);
    }
    r.contents = Contents(db);
    // The item paths name the run's own folder.
    for (std::vector<std::string>& row : r.contents) {
      for (std::string& cell : row) {
        if (cell.rfind(Path(folder), 0) == 0) cell.replace(0, Path(folder).size(), "FOLDER");
      }
    }
    return r;
  };
  const Run outside = run("outside", false, false);
  const Run session = run("session", true, false);
  const Run batch = run("batch", true, true);
  std::filesystem::create_directory(Path("names"));
  const std::vector<tvx_statements::Step> steps =
      tvx_statements::ExportScript(Path("names"), schema).Steps();
  ASSERT_EQ(session.traces.size(), steps.size());
  for (std::size_t k = 0; k < steps.size(); ++k) {
    SCOPED_TRACE(steps[k].exportName);
    // Test works on a file of its own, which no session holds.
    const std::string expected = std::string(steps[k].exportName) == "Test"
                                     ? outside.traces[k]
                                     : WithoutConnectionLines(outside.traces[k]);
    EXPECT_EQ(session.traces[k], expected);
    EXPECT_EQ(batch.traces[k], expected);
    EXPECT_EQ(session.texts[k], outside.texts[k]);
    EXPECT_EQ(batch.texts[k], outside.texts[k]);
  }
  EXPECT_EQ(session.contents, outside.contents);
  EXPECT_EQ(batch.contents, outside.contents);
}

// Results, buffers and notices too, for the frame's kinds of call, on a
// file that works and on one without the tables.
TEST_F(SessionTest, ResultsAndNoticesAreThoseOutsideASession) {
  struct Case {
    const char* what;
    std::function<int(const std::string& db, char* out)> call;
  };
  const Case cases[] = {
      {"ItemFromRecordID",
       [](auto& db, char* out) { return ItemFromRecordID(out, 1, db.c_str(), 0); }},
      {"GetListForContact",
       [](auto& db, char* out) {
         char owner[] = "Alice", user[] = "bob";
         return GetListForContact(out, "root", owner, user, "", 1, 20, db.c_str(), 0);
       }},
      {"GetPropertyValue",
       [](auto& db, char* out) { return GetPropertyValue(out, "p", db.c_str()); }},
      {"GetThumbNail", [](auto& db, char* out) { return GetThumbNail(out, "h1", db.c_str(), 0); }},
      {"GetFileNumber",
       [](auto& db, char*) {
         char owner[] = "alice";
         return GetFileNumber(owner, db.c_str());
       }},
      {"GetSingleContactGroup",
       [](auto& db, char* out) {
         char owner[] = "alice", id[] = "1";
         return GetSingleContactGroup(out, owner, id, "1", db.c_str(), 0);
       }},
      {"SetPropertyValue",
       [](auto& db, char*) { return SetPropertyValue("q", " w ", db.c_str()); }},
      {"AddGroup",
       [](auto& db, char*) {
         char owner[] = "Alice", name[] = "work";
         char* group[] = {owner, name};
         return AddGroup(db.c_str(), group);
       }},
      {"AddContact",
       [](auto& db, char*) {
         ContactRecord record = ContactRecord::Make("alice", "carol", "guid-c");
         return AddContact(db.c_str(), record.get());
       }},
      {"DeleteGroup",
       [](auto& db, char*) {
         char owner[] = "alice";
         return DeleteGroup(owner, 1, db.c_str());
       }},
      {"ModifyLink",
       [](auto& db, char*) {
         std::vector<std::string> v = {"alice", "1", "/c", "h1", "c", "0", "", "", "", "", "x"};
         std::vector<char*> p;
         for (std::string& s : v) p.push_back(s.data());
         return ModifyLink(1, db.c_str(), p.data());
       }},
  };
  for (const bool bare : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (bare ? " on a file without tables" : ""));
      const std::string name = std::string(c.what) + (bare ? "-bare" : "");
      auto fresh = [&](const std::string& copy) {
        return bare ? DatabaseFrom("CREATE TABLE Other (X)", name + copy + ".db")
                    : Seeded(name + copy + ".db");
      };
      const std::string plain = fresh("-outside");
      const std::string held = fresh("-session");
      Buffer outside, inside;
      int expected = 0, got = 0;
      const Captured before = Capture([&] { expected = c.call(plain, outside.data()); });
      ASSERT_EQ(OpenSession(held.c_str()), TVX_DONE);
      const Captured during = Capture([&] { got = c.call(held, inside.data()); });
      ASSERT_EQ(CloseSession(held.c_str()), TVX_DONE);
      EXPECT_EQ(got, expected);
      EXPECT_EQ(inside.str(), outside.str());
      EXPECT_EQ(during.out, WithoutConnectionLines(before.out));
      // The notices name the path, which differs by the copy's name.
      ASSERT_EQ(during.notices.size(), before.notices.size());
      for (std::size_t k = 0; k < during.notices.size(); ++k) {
        Notice n = before.notices[k];
        for (std::size_t at; (at = n.text.find(plain)) != std::string::npos;) {
          n.text.replace(at, plain.size(), held);
        }
        EXPECT_EQ(during.notices[k], n);
      }
      EXPECT_EQ(Contents(held), Contents(plain));
    }
  }
}

// The size query's two calls, in a session, as outside: the length, then
// the text into a buffer of that length.
TEST_F(SessionTest, SizeQueryPairAsOutside) {
  Exec("INSERT INTO MimeTypes VALUES ('bin', '" + std::string(12000, 'b') + "')");
  ASSERT_EQ(OpenSession(db_.c_str()), TVX_DONE);
  Buffer first;
  int needed = 0;
  const Captured c = Capture([&] { needed = GetMimeTypes(first.data(), db_.c_str(), 0); });
  EXPECT_EQ(needed, 4 + 3 + 1 + 12000);
  EXPECT_EQ(c.out, "GetMimeTypes\n" + kStmtLines);
  Buffer second(static_cast<std::size_t>(needed) + 1);
  EXPECT_EQ(Capture([&] { EXPECT_EQ(GetMimeTypes(second.data(), db_.c_str(), 1), 0); }).out,
            "GetMimeTypes\n" + kStmtLines);
  EXPECT_EQ(second.str(), "2" HS "1" HS "bin" FS + std::string(12000, 'b'));
}

// ---- the session's life -------------------------------------------------

// Nothing at the open; the connection's two lines once, at the close of
// the outermost opening; each call in between writes its statements' lines
// only.
TEST_F(SessionTest, NestedOpeningsAndTheConnectionLines) {
  Captured c = Capture([&] {
    EXPECT_EQ(OpenSession(db_.c_str()), TVX_DONE);
    EXPECT_EQ(OpenSession(db_.c_str()), TVX_DONE);
  });
  EXPECT_EQ(c.out, "");
  c = Capture([&] {
    EXPECT_EQ(SetPropertyValue("k", "v", db_.c_str()), 1);
    EXPECT_EQ(CloseSession(db_.c_str()), TVX_DONE);  // one opening left
    EXPECT_EQ(Property("k"), "0:v");
  });
  EXPECT_EQ(c.out,
            "Library: SetPropertyValue SQL Statement is: INSERT INTO AppProperties (Name, Value) "
            "VALUES (?1, ?2)\nSetPropertyValue\n" +
                kStmtLines + "GetPropertyValue\n" + kStmtLines);
  EXPECT_EQ(Capture([&] { EXPECT_EQ(CloseSession(db_.c_str()), TVX_DONE); }).out, kDbLines);
  EXPECT_EQ(CloseSession(db_.c_str()), TVX_NO_SESSION);
  // Outside a session again: the call's own connection.
  EXPECT_EQ(Capture([&] { Property("k"); }).out, "GetPropertyValue\n" + kStmtLines + kDbLines);
}

// Misuse answers its code and changes nothing.
TEST_F(SessionTest, MisuseFailsAndChangesNothing) {
  const char* db = db_.c_str();
  EXPECT_EQ(CloseSession(db), TVX_NO_SESSION);
  EXPECT_EQ(BeginBatch(db), TVX_NO_SESSION);
  EXPECT_EQ(CommitBatch(db), TVX_NO_SESSION);
  EXPECT_EQ(RollbackBatch(db), TVX_NO_SESSION);
  EXPECT_EQ(OpenSession(Path("missing/x.db").c_str()), TVX_SESSION_OPEN_FAILED);
  EXPECT_EQ(CloseSession(Path("missing/x.db").c_str()), TVX_NO_SESSION);

  ASSERT_EQ(OpenSession(db), TVX_DONE);
  // No path at all names no session, and a call without one answers as it
  // does on a thread without sessions.
  EXPECT_EQ(OpenSession(nullptr), TVX_SESSION_OPEN_FAILED);
  for (int (*batchCall)(const char*) : {CloseSession, BeginBatch, CommitBatch, RollbackBatch}) {
    EXPECT_EQ(batchCall(nullptr), TVX_NO_SESSION);
  }
  EXPECT_EQ(SetPropertyValue("k", "v", nullptr), TVX_NOT_WRITTEN);
  EXPECT_EQ(CommitBatch(db), TVX_NO_BATCH);
  EXPECT_EQ(RollbackBatch(db), TVX_NO_BATCH);
  // The same file by another spelling is another path: no session there.
  const std::string spelled = dir_ + kPathSep + "." + kPathSep + "store.db";
  EXPECT_EQ(BeginBatch(spelled.c_str()), TVX_NO_SESSION);

  ASSERT_EQ(BeginBatch(db), TVX_DONE);
  EXPECT_EQ(SetPropertyValue("k", "v", db), 1);
  EXPECT_EQ(BeginBatch(db), TVX_BATCH_ALREADY_OPEN);
  EXPECT_EQ(Property("k"), "0:v") << "the batch goes on";
  EXPECT_EQ(CommitBatch(db), TVX_DONE);
  EXPECT_EQ(CommitBatch(db), TVX_NO_BATCH);
  EXPECT_EQ(Select("SELECT Name FROM AppProperties"), (Rows{{"k"}}));
}

static_assert(TVX_MAX_SESSIONS == 8, "the bound the header documents");

TEST_F(SessionTest, AThreadHoldsAtMostEightSessions) {
  std::vector<std::string> paths;
  for (int k = 0; k < TVX_MAX_SESSIONS; ++k) {
    paths.push_back(NewDatabase("s" + std::to_string(k) + ".db"));
    ASSERT_EQ(OpenSession(paths.back().c_str()), TVX_DONE);
  }
  const std::string ninth = NewDatabase("ninth.db");
  EXPECT_EQ(OpenSession(ninth.c_str()), TVX_TOO_MANY_SESSIONS);
  EXPECT_EQ(OpenSession(paths[3].c_str()), TVX_DONE) << "another opening of one it has";
  // Another thread has a table of its own.
  std::thread([&] {
    EXPECT_EQ(OpenSession(ninth.c_str()), TVX_DONE);
    EXPECT_EQ(CloseSession(ninth.c_str()), TVX_DONE);
  }).join();
  EXPECT_EQ(CloseSession(paths[0].c_str()), TVX_DONE);
  EXPECT_EQ(OpenSession(ninth.c_str()), TVX_DONE);
  EXPECT_EQ(CloseSession(ninth.c_str()), TVX_DONE);
  for (std::size_t k = 1; k < paths.size(); ++k) {
    while (CloseSession(paths[k].c_str()) == TVX_DONE) {
    }
  }
}

// A call sees what another connection committed before it started, and
// between two calls the session holds no lock: another connection takes the
// file's exclusive lock at once.
TEST_F(SessionTest, SeesOtherCommitsAndHoldsNoLockBetweenCalls) {
  ASSERT_EQ(OpenSession(db_.c_str()), TVX_DONE);
  Capture([&] {
    EXPECT_EQ(Property("k"), "0:");
    Exec("INSERT INTO AppProperties (Name, Value) VALUES ('k', 'elsewhere')");
    EXPECT_EQ(Property("k"), "0:elsewhere");
    char owner[] = "alice";
    Buffer out;
    EXPECT_EQ(GetGroupsByOwner(out.data(), owner, db_.c_str(), 0), 0);
    // Its statement is left on its one row: the statement is reset all the
    // same as the call returns.
    EXPECT_EQ(GetFileNumber(owner, db_.c_str()), 0);
  });
  EXPECT_EQ(WriteNow(db_, "BEGIN EXCLUSIVE; COMMIT"), SQLITE_OK);
  // After a write of the session's, alone and in a batch, another
  // connection in the engine's default journal mode commits: it can delete
  // its journal, which the session does not keep open.
  Capture([&] { EXPECT_EQ(SetPropertyValue("mine", "1", db_.c_str()), 2); });
  EXPECT_EQ(WriteNow(db_, "INSERT INTO AppProperties (Name, Value) VALUES ('theirs', '1')"),
            SQLITE_OK);
  ASSERT_EQ(BeginBatch(db_.c_str()), TVX_DONE);
  Capture([&] { EXPECT_EQ(SetPropertyValue("mine", "2", db_.c_str()), 4); });
  ASSERT_EQ(CommitBatch(db_.c_str()), TVX_DONE);
  EXPECT_EQ(WriteNow(db_, "INSERT INTO AppProperties (Name, Value) VALUES ('theirs', '2')"),
            SQLITE_OK);
  Capture([&] { EXPECT_EQ(Property("theirs"), "0:12"); });
}

// Another thread's calls on the same path open their own connection.
TEST_F(SessionTest, OtherThreadsOpenTheirOwnConnections) {
  ASSERT_EQ(OpenSession(db_.c_str()), TVX_DONE);
  std::string theirs;
  const Captured c = Capture([&] { std::thread([&] { theirs = Property("p"); }).join(); });
  EXPECT_EQ(c.out, "GetPropertyValue\n" + kStmtLines + kDbLines);
}

// Each call keeps its busy behaviour: with another connection's exclusive
// lock on the file, GetFileNumber answers at once, as it has no busy
// time-out, and GetPropertyValue waits until the lock is gone.
TEST_F(SessionTest, EachCallKeepsItsBusyBehaviour) {
  Exec(
      "INSERT INTO Items (TUserID, FileHash, IsDirectory) VALUES ('alice', 'h', '0');"
      "INSERT INTO AppProperties (Name, Value) VALUES ('k', 'v')");
  ASSERT_EQ(OpenSession(db_.c_str()), TVX_DONE);
  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open(db_.c_str(), &holder), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  char owner[] = "alice";
  int files = -1;
  std::string value;
  Clock::time_point released;
  Capture([&] {
    files = GetFileNumber(owner, db_.c_str());
    std::thread release([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      released = Clock::now();
      sqlite3_exec(holder, "COMMIT", nullptr, nullptr, nullptr);
    });
    value = Property("k");
    const Clock::time_point answered = Clock::now();
    release.join();
    EXPECT_GE(answered, released) << "GetPropertyValue answered while the lock was held";
  });
  sqlite3_close(holder);
  EXPECT_EQ(files, 0) << "a busy file without waiting";
  EXPECT_EQ(value, "0:v");
  EXPECT_EQ(GetFileNumber(owner, db_.c_str()), 1);
}

#ifndef _WIN32
// A path that names another file than the session's: the next call opens
// the one it names now, whether it was renamed over the old one or made
// again after a delete.
TEST_F(SessionTest, AReplacedFileIsOpenedAgain) {
  ASSERT_EQ(OpenSession(db_.c_str()), TVX_DONE);
  EXPECT_EQ(SetPropertyValue("k", "first", db_.c_str()), 1);
  const std::string other = NewDatabase("other.db");
  tvx_test::Exec(other, "INSERT INTO AppProperties (Name, Value) VALUES ('k', 'renamed')");
  std::filesystem::rename(other, db_);
  EXPECT_EQ(Property("k"), "0:renamed");
  std::filesystem::remove(db_);
  NewDatabase("store.db");
  Exec("INSERT INTO AppProperties (Name, Value) VALUES ('k', 'made again')");
  EXPECT_EQ(Property("k"), "0:made again");
  // Gone: the call makes an empty file, as one outside a session does.
  std::filesystem::remove(db_);
  EXPECT_EQ(Property("k"), "-1:" TVX_NO_VALUE);
  EXPECT_TRUE(std::filesystem::exists(db_));
}

// A batch never moves to another file: replaced while it is open, the batch
// is lost, and the file the path names is used once it is over.
TEST_F(SessionTest, AFileReplacedDuringABatchLosesIt) {
  ASSERT_EQ(OpenSession(db_.c_str()), TVX_DONE);
  ASSERT_EQ(BeginBatch(db_.c_str()), TVX_DONE);
  EXPECT_EQ(SetPropertyValue("k", "in the batch", db_.c_str()), 1);
  const std::string other = NewDatabase("other.db");
  // Renamed over the file while the batch holds its lock.
  std::filesystem::rename(other, db_);
  EXPECT_EQ(Property("k"), "-1:" TVX_BATCH_LOST_TEXT "the database file was replaced");
  EXPECT_EQ(SetPropertyValue("j", "after", db_.c_str()), 0);
  EXPECT_EQ(CommitBatch(db_.c_str()), TVX_BATCH_ROLLED_BACK);
  EXPECT_EQ(Property("k"), "0:");
  EXPECT_EQ(Select("SELECT COUNT(*) FROM AppProperties"), (Rows{{"0"}}));
  EXPECT_EQ(BeginBatch(db_.c_str()), TVX_DONE);
  EXPECT_EQ(SetPropertyValue("k", "new file", db_.c_str()), 1);
  EXPECT_EQ(CommitBatch(db_.c_str()), TVX_DONE);
  EXPECT_EQ(Select("SELECT Value FROM AppProperties"), (Rows{{"new file"}}));
}
#else
// On Windows the session's open file keeps other programs from replacing
// it, until CloseSession.
TEST_F(SessionTest, TheFileCannotBeRenamedOrDeletedWhileASessionHoldsIt) {
  ASSERT_EQ(OpenSession(db_.c_str()), TVX_DONE);
  const std::wstring from = Utf8Path(db_).wstring();
  const std::wstring to = Utf8Path(Path("moved.db")).wstring();
  EXPECT_FALSE(::MoveFileExW(from.c_str(), to.c_str(), 0));
  EXPECT_FALSE(::DeleteFileW(from.c_str()));
  ASSERT_EQ(CloseSession(db_.c_str()), TVX_DONE);
  EXPECT_TRUE(::MoveFileExW(from.c_str(), to.c_str(), 0));
}
#endif

// ---- batches --------------------------------------------------------------

// The batch's writes are one transaction: other connections see none of
// them until CommitBatch, then all; RollbackBatch and CloseSession undo them
// all.
TEST_F(SessionTest, ABatchCommitsAllOrNone) {
  const char* db = db_.c_str();
  ASSERT_EQ(OpenSession(db), TVX_DONE);
  for (const char* end : {"commit", "rollback", "close"}) {
    SCOPED_TRACE(end);
    Exec("DELETE FROM AppProperties; DELETE FROM Groups");
    ASSERT_EQ(BeginBatch(db), TVX_DONE);
    Capture([&] {
      EXPECT_EQ(SetPropertyValue("a", "1", db), 1);
      EXPECT_EQ(SetPropertyValue("b", "2", db), 2);
      char owner[] = "alice", name[] = "g";
      char* group[] = {owner, name};
      EXPECT_GT(AddGroup(db, group), 0);
      EXPECT_EQ(Property("b"), "0:2") << "the batch's own writes";
    });
    EXPECT_EQ(Select("SELECT COUNT(*) FROM AppProperties"), (Rows{{"0"}}));
    int r = 0;
    if (std::string(end) == "commit") r = CommitBatch(db);
    if (std::string(end) == "rollback") r = RollbackBatch(db);
    if (std::string(end) == "close") {
      r = CloseSession(db);
      ASSERT_EQ(OpenSession(db), TVX_DONE);
    }
    EXPECT_EQ(r, TVX_DONE);
    const bool kept = std::string(end) == "commit";
    EXPECT_EQ(Select("SELECT COUNT(*) FROM AppProperties"), (Rows{{kept ? "2" : "0"}}));
    EXPECT_EQ(Select("SELECT COUNT(*) FROM Groups"), (Rows{{kept ? "1" : "0"}}));
    EXPECT_EQ(WriteNow(db_, "BEGIN IMMEDIATE; COMMIT"), SQLITE_OK) << "the lock is let go";
  }
}

// The lookups of a write see the batch's own writes, so that a contact
// stored twice in one batch is one contact, with one device and one link,
// as it is outside a batch.
TEST_F(SessionTest, LookupsInABatchSeeItsWrites) {
  const std::string outside = NewDatabase("outside.db");
  ASSERT_EQ(OpenSession(db_.c_str()), TVX_DONE);
  ASSERT_EQ(BeginBatch(db_.c_str()), TVX_DONE);
  Capture([&] {
    for (const std::string& db : {outside, db_}) {
      for (const char* tag : {"1", "2"}) {
        ContactRecord record = ContactRecord::Make("alice", "bob", "guid-b", tag);
        EXPECT_EQ(AddContact(db.c_str(), record.get()), 1);
      }
    }
  });
  ASSERT_EQ(CommitBatch(db_.c_str()), TVX_DONE);
  EXPECT_EQ(Select("SELECT COUNT(*) FROM Contacts"), (Rows{{"1"}}));
  EXPECT_EQ(StoredContacts(db_), StoredContacts(outside));
  EXPECT_EQ(StoredDevices(db_), StoredDevices(outside));
  EXPECT_EQ(StoredLinks(db_), (Rows{{"1", "1"}}));
}

// While a batch is open, other writers wait for it (here: refused at once,
// without a busy time-out), so the two calls of a size query see one state
// of the file however another connection tries to lengthen the text.
TEST_F(SessionTest, ABatchKeepsOtherWritersOutOfASizeQuery) {
  Exec("INSERT INTO MimeTypes VALUES ('bin', '" + std::string(12000, 'b') + "')");
  ASSERT_EQ(OpenSession(db_.c_str()), TVX_DONE);
  ASSERT_EQ(BeginBatch(db_.c_str()), TVX_DONE);
  EXPECT_EQ(WriteNow(db_, "INSERT INTO MimeTypes VALUES ('x', 'y')"), SQLITE_BUSY);
  Buffer first;
  int needed = 0;
  std::thread writer;
  Capture([&] {
    needed = GetMimeTypes(first.data(), db_.c_str(), 0);
    // Another connection that waits its turn, and lengthens the text then.
    writer = std::thread([&] {
      sqlite3* h = nullptr;
      sqlite3_open(db_.c_str(), &h);
      sqlite3_busy_timeout(h, 30000);
      EXPECT_EQ(sqlite3_exec(h, "INSERT INTO MimeTypes VALUES ('later', 'longer')", nullptr,
                             nullptr, nullptr),
                SQLITE_OK);
      sqlite3_close(h);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    Buffer second(static_cast<std::size_t>(needed) + 1);
    EXPECT_EQ(GetMimeTypes(second.data(), db_.c_str(), 1), TVX_COPIED);
    EXPECT_EQ(second.str().size(), static_cast<std::size_t>(needed));
  });
  EXPECT_EQ(CommitBatch(db_.c_str()), TVX_DONE);
  writer.join();
  EXPECT_EQ(Select("SELECT COUNT(*) FROM MimeTypes"), (Rows{{"2"}}));
}

// A file burning time in a trigger: the statement passes its time bound
// and the engine rolls the whole transaction back. The batch is lost:
// nothing of it is written, also not what the same call ran after the
// failure, and each later call fails as an open does, until CommitBatch
// reports it. The session then serves a new batch.
class LostBatchTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    tvx::SetStatementTimeBound(std::chrono::milliseconds(200));
  }
  void TearDown() override {
    tvx::SetStatementTimeBound(std::chrono::milliseconds(0));
    SessionTest::TearDown();
  }
  static constexpr const char* kForever =
      "SELECT count(*) FROM (WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) "
      "SELECT x FROM c)";
};

TEST_F(LostBatchTest, NothingOfItIsWrittenAndLaterCallsFail) {
  Exec(std::string("CREATE TRIGGER slow BEFORE INSERT ON AppProperties WHEN NEW.Name = 'slow' "
                   "BEGIN ") +
       kForever + "; END");
  const char* db = db_.c_str();
  ASSERT_EQ(OpenSession(db), TVX_DONE);
  ASSERT_EQ(BeginBatch(db), TVX_DONE);
  int slow = -1;
  std::string after;
  const Captured c = Capture([&] {
    EXPECT_EQ(SetPropertyValue("a", "1", db), 1);
    slow = SetPropertyValue("slow", "2", db);
    after = Property("a");
  });
  EXPECT_EQ(slow, TVX_NOT_WRITTEN);
  ASSERT_EQ(c.notices.size(), 1u);
  EXPECT_EQ(after, "-1:" TVX_BATCH_LOST_TEXT "interrupted");
  EXPECT_EQ(BeginBatch(db), TVX_BATCH_ALREADY_OPEN) << "lost, but not over";
  EXPECT_EQ(CommitBatch(db), TVX_BATCH_ROLLED_BACK);
  EXPECT_EQ(Select("SELECT COUNT(*) FROM AppProperties"), (Rows{{"0"}}));
  EXPECT_EQ(Property("a"), "0:");
  ASSERT_EQ(BeginBatch(db), TVX_DONE);
  EXPECT_EQ(SetPropertyValue("b", "3", db), 1);
  EXPECT_EQ(CommitBatch(db), TVX_DONE);
  EXPECT_EQ(Select("SELECT Name FROM AppProperties"), (Rows{{"b"}}));
}

// DeleteContact tries each of its deletes even when the one before failed:
// after the first one lost the batch, the others must not commit on their
// own.
TEST_F(LostBatchTest, TheRestOfTheCallThatLostItIsUndone) {
  Exec(std::string(kSeed) +
       "INSERT INTO Contact_Devices (FK_DeviceID, FK_ContactID) VALUES (1, 1);" +
       "CREATE TRIGGER slow BEFORE DELETE ON Contacts BEGIN " + kForever + "; END");
  const char* db = db_.c_str();
  ASSERT_EQ(OpenSession(db), TVX_DONE);
  ASSERT_EQ(BeginBatch(db), TVX_DONE);
  Capture([&] { DeleteContact(1, db); });
  EXPECT_EQ(RollbackBatch(db), TVX_DONE);
  EXPECT_EQ(Select("SELECT COUNT(*) FROM Contact_Devices"), (Rows{{"1"}}));
  EXPECT_EQ(Select("SELECT COUNT(*) FROM GLICP"), (Rows{{"1"}}));
  EXPECT_EQ(Select("SELECT COUNT(*) FROM Contacts"), (Rows{{"1"}}));
}

// ---- calls from a notice handler --------------------------------------------

std::function<void()> g_inNotice;

void RunInNotice(tvx::platform::NoticeStyle, const std::string&, const std::string&) {
  if (g_inNotice) g_inNotice();
}

// A host's handler calling back while a call on the session's path shows its
// notice: calls share the connection and answer as ever, the session and
// batch functions that would end or change what the call under way holds
// answer TVX_SESSION_IN_USE and change nothing.
TEST_F(SessionTest, ANoticeHandlerDuringACallMayNotEndTheSession) {
  Exec("DROP TABLE Groups");
  Exec("INSERT INTO AppProperties (Name, Value) VALUES ('p', 'v')");
  const char* db = db_.c_str();
  ASSERT_EQ(OpenSession(db), TVX_DONE);
  ASSERT_EQ(BeginBatch(db), TVX_DONE);
  std::vector<int> answers;
  std::string read;
  int notices = 0;
  g_inNotice = [&] {
    ++notices;
    answers = {CloseSession(db), BeginBatch(db), CommitBatch(db), RollbackBatch(db),
               OpenSession(db)};
    read = Property("p");
  };
  int added = -1;
  {
    PlatformNotices quiet;  // then this test's handler in place of the sink
    tvx::platform::SetNoticeSink(&RunInNotice);
    char owner[] = "alice", name[] = "g";
    char* group[] = {owner, name};
    Capture([&] { added = AddGroup(db, group); });
    tvx::platform::SetNoticeSink(nullptr);
  }
  g_inNotice = nullptr;
  EXPECT_EQ(added, TVX_NOT_WRITTEN);
  EXPECT_EQ(notices, 2) << "the statement's notice and the export's";
  EXPECT_EQ(answers, (std::vector<int>{TVX_SESSION_IN_USE, TVX_SESSION_IN_USE,
                                       TVX_SESSION_IN_USE, TVX_SESSION_IN_USE, TVX_DONE}));
  EXPECT_EQ(read, "0:v");
  // The batch is still open, the session opened three times in all.
  EXPECT_EQ(SetPropertyValue("q", "w", db), 2);
  EXPECT_EQ(CommitBatch(db), TVX_DONE);
  EXPECT_EQ(CloseSession(db), TVX_DONE);
  EXPECT_EQ(CloseSession(db), TVX_DONE);
  EXPECT_EQ(CloseSession(db), TVX_DONE);
  EXPECT_EQ(CloseSession(db), TVX_NO_SESSION);
}

// ---- the connection the calls borrow --------------------------------------

// Two uses of one statement text at once, on a session's connection: two
// statements, each stepping on its own; both go back to the connection
// kept, and each use still writes its statement's lines. The calls' objects
// close nothing.
TEST_F(SessionTest, TwoUsesOfOneTextAtOnceGetTwoStatements) {
  Exec("INSERT INTO AppProperties (Name, Value) VALUES ('a', '1'), ('b', '2')");
  const char kSql[] = "SELECT Name FROM AppProperties ORDER BY Name";
  const Captured c = Capture([&] {
    tvx::CDbSQLite owner;
    ASSERT_TRUE(owner.Open(db_.c_str()));
    owner.KeepStatements();
    for (int round = 0; round < 2; ++round) {
      tvx::CDbSQLite call, lookup;
      call.Borrow(owner);
      lookup.Borrow(owner);
      EXPECT_EQ(owner.Borrowers(), 2);
      auto outer = call.Prepare(kSql);
      ASSERT_TRUE(outer->NextRow());
      auto inner = lookup.Prepare(kSql);
      ASSERT_TRUE(inner->NextRow());
      ASSERT_TRUE(inner->NextRow());
      EXPECT_STREQ(inner->ColumnText(0), "b");
      EXPECT_STREQ(outer->ColumnText(0), "a") << "the lookup moved the export's statement";
    }
    EXPECT_EQ(owner.Borrowers(), 0);
  });
  EXPECT_EQ(c.out, kStmtLines + kStmtLines + kStmtLines + kStmtLines + kDbLines);
}

}  // namespace
}  // namespace tvx_test
