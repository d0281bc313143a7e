/*
 * Adds to a database the reference indexes it lacks, all in one transaction, or with dryRun only
 * tells which it would add. UpgradeDatabase takes the write lock, checks integrity, compares the
 * file with the reference, copies the file to a backup, creates the indexes and commits. The order
 * matters: the backup is made under the lock and before the first change, so it holds the old
 * state. Failures leave as a ToolError, and a backup whose upgrade did not commit is removed on
 * the way out.
 */
#include "upgrade.h"

#include <chrono>
#include <ctime>
#include <filesystem>
#include <vector>

#include "backup.h"
#include "engine.h"
#include "indexes.h"
#include "platform.h"
#include "progress.h"

namespace tvxtool {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// DB.bak-20240131T235959Z beside the file; -2, -3, ... when that is taken.
std::string BackupPath(const std::string& dbPath) {
  // The name is rebuilt from base on each round, so suffixes replace one another instead of piling
  // up. An error from exists counts as "not there" and ends the search.
  const std::time_t now = std::time(nullptr);
  const std::tm tm = platform::UtcTime(now);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &tm);
  const std::string base = dbPath + ".bak-" + stamp;
  std::error_code ec;
  std::string path = base;
  for (int k = 2; fs::exists(Path(path), ec); ++k) path = base + "-" + std::to_string(k);
  return path;
}

// Reads the handle's latest error, so it has to be called before anything else uses the
// connection.
bool IsBusy(sqlite3* db) {
  const int rc = sqlite3_errcode(db);
  return rc == SQLITE_BUSY || rc == SQLITE_LOCKED;
}

ToolError Busy(const std::string& dbPath, const UpgradeOptions& options) {
  return BusyError(dbPath, options.waitSeconds, "nothing was changed");
}

// Removes the backup of an upgrade that did not commit: the file is as it was.
class BackupOfUnfinished {
 public:
  // Runs during unwinding too, where a throw would end the program, hence the error_code overload.
  // An empty path means there is nothing to remove.
  ~BackupOfUnfinished() {
    std::error_code ec;
    if (!path_.empty()) fs::remove(Path(path_), ec);
  }
  BackupOfUnfinished() = default;
  // Not copyable, since a copy would delete the file even after Keep was called on the other.
  BackupOfUnfinished(const BackupOfUnfinished&) = delete;
  BackupOfUnfinished& operator=(const BackupOfUnfinished&) = delete;
  void Set(std::string path) { path_ = std::move(path); }
  void Keep() { path_.clear(); }

 private:
  std::string path_;
};

// Tells two failures apart: a check that could not run, which is kBusy when a lock was the cause,
// and one that ran and found damage.
void CheckIntegrity(sqlite3* db, const std::string& dbPath, std::ostream& out) {
  std::vector<std::string> problems;
  std::string error;
  if (!IntegrityCheck(db, &problems, &error)) {
    throw ToolError(
        IsBusy(db) ? kBusy : kProblems,
        dbPath + ": the integrity check could not run: " + error + "; nothing was changed");
  }
  if (!problems.empty()) {
    throw ToolError(kProblems, dbPath +
                                   " is damaged; upgrade changes nothing on a damaged file. "
                                   "PRAGMA integrity_check says:" +
                                   FirstProblemLines(problems));
  }
  out << "  integrity check: ok\n";
}

// The reference indexes the file lacks whose table or columns it lacks too.
void PrintBlocked(const IndexReport& report, std::ostream& out) {
  for (const MissingIndex& m : report.missing) {
    if (!m.problem.empty()) out << "  cannot add " << Describe(m) << ": " << m.problem << '\n';
  }
}

}  // namespace

ExitCode UpgradeDatabase(const std::string& dbPath, const UpgradeOptions& options,
                         std::ostream& out) {
  // Tested before opening, so that a wrong path gets its own exit code, kMissingFile.
  std::error_code ec;
  if (!fs::is_regular_file(Path(dbPath), ec))
    throw ToolError(kMissingFile, "no database file " + dbPath);
  const Clock::time_point start = Clock::now();
  std::string error;
  Db db = Open(dbPath, options.dryRun ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE, &error);
  if (!db) throw ToolError(kProblems, "cannot open " + dbPath + ": " + error);
  // SQLite takes milliseconds: 5 seconds become 5000.
  sqlite3_busy_timeout(db.get(), options.waitSeconds * 1000);

  // The write lock first: what is checked, copied and extended is then the
  // file as no other process can change it meanwhile. Readers go on reading.
  Transaction transaction(db.get(), "BEGIN IMMEDIATE");
  // A dry run takes no write lock, as its connection is read-only.
  if (!options.dryRun && !transaction.Begin(&error)) {
    if (IsBusy(db.get())) throw Busy(dbPath, options);
    throw ToolError(kProblems, "cannot write " + dbPath + ": " + error);
  }
  out << (options.dryRun ? "checking " : "upgrading ") << dbPath << '\n';
  CheckIntegrity(db.get(), dbPath, out);
  const IndexReport report = FindMissingIndexes(db.get(), dbPath, LoadReference());
  const std::size_t addable = report.Addable();
  // With 5 indexes missing and 3 addable, 2 are blocked. Those 2 make the result kProblems even
  // when the other 3 are added.
  const std::size_t blocked = report.missing.size() - addable;

  // Leaves before a backup is made, so a run with nothing to add creates no file.
  if (addable == 0) {
    PrintBlocked(report, out);
    out << dbPath << ": nothing to do: "
        << (blocked == 0 ? "every reference index is present\n"
                         : "no reference index that the file lacks can be added\n");
    return blocked == 0 ? kOk : kProblems;
  }
  if (options.dryRun) {
    out << "  would add " << addable << " of the " << report.referenceCount
        << " reference indexes (dry run: nothing is written):\n";
    PrintMissing(report, "lookups it serves", out);
    return blocked == 0 ? kOk : kProblems;
  }

  // Nothing is in effect before the commit: a failure leaves the file as it was.
  const auto unchanged = [&](sqlite3* handle, const std::string& what, const std::string& why) {
    if (IsBusy(handle)) return Busy(dbPath, options);
    std::string message = "cannot " + what;
    message.append(" in ").append(dbPath).append(": ").append(why).append("; nothing was changed");
    return ToolError(kProblems, message);
  };
  BackupOfUnfinished unfinished;
  const std::string backupPath = BackupPath(dbPath);
  // Set before the copy starts, so that a backup that fails halfway is removed too.
  unfinished.Set(backupPath);
  BackupOptions backup;
  backup.waitSeconds = options.waitSeconds;
  backup.progress = options.progress;
  BackupDatabase(dbPath, backupPath, backup, out);

  std::vector<std::string> added;
  for (const MissingIndex& m : report.missing) {
    if (!m.problem.empty()) continue;
    const Clock::time_point begun = Clock::now();
    if (!Exec(db.get(), m.createSql, &error))
      throw unchanged(db.get(), "add " + m.addedName, error);
    // Held back until the commit, because an index reported now could still be rolled back.
    added.push_back("  added " + Describe(m) + " in " + Seconds(Clock::now() - begun));
  }
  if (!transaction.Commit(&error)) throw unchanged(db.get(), "commit", error);
  // Only after the commit succeeded: a throw above still removes the backup.
  unfinished.Keep();
  for (const std::string& line : added) out << line << '\n';
  PrintBlocked(report, out);
  out << dbPath << ": added " << added.size() << (added.size() == 1 ? " index" : " indexes")
      << " in " << Seconds(Clock::now() - start) << "; the file as it was: " << backupPath << '\n';
  return blocked == 0 ? kOk : kProblems;
}

}  // namespace tvxtool
