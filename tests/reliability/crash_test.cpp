// Power loss at every write and sync of every writing export, in both
// journal modes, and right after the export returned. The disk keeps what
// was synced and any of the rest (crash_disk.h). The next open, through the
// library, must then find a sound file holding every write that a statement
// finished before the power went, and the one in flight whole or not at
// all: each statement counts, since the library runs no transaction of its
// own.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

#include "reliability/crash_disk.h"
#include "reliability/reliability_test.h"
#include "tolvexstore.h"

namespace tvx_test::rel {
namespace {

namespace crash = faults::crash;
using crash::Unsynced;

class CrashTest : public ReliabilityTest {};

// Why the library's connections ask for synchronous EXTRA: at FULL a commit
// deletes the journal without syncing the directory, a power loss right
// after the commit can bring the journal back, and the next open rolls the
// committed write back.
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

// The library's own connections ask for it: its write outlives the same
// power loss.
TEST_F(CrashTest, LibraryWriteOutlivesAPowerLossRightAfterIt) {
  const std::string db = NewDatabase("library.db");
  crash::Record(db);
  EXPECT_GT(Quietly([&] { return SetPropertyValue("k", "v", db.c_str()); }).result, 0);
  crash::CrashNow();
  EXPECT_FALSE(crash::Finish(Unsynced::kLost, 1).journal);
  EXPECT_EQ(tvx_test::Select(db, "SELECT Value FROM AppProperties WHERE Name = 'k'"),
            (Rows{{"v"}}));
}

}  // namespace
}  // namespace tvx_test::rel
