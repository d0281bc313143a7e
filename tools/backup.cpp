#include "backup.h"

#include <chrono>
#include <filesystem>
#include <iomanip>
#include <sstream>
#include <thread>
#include <vector>

#include "engine.h"
#include "errors.h"
#include "files.h"
#include "platform.h"
#include "progress.h"

namespace tvxtool {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A writer that commits between every pair of steps would make the copy begin
// again for ever; after this many new beginnings the rest is copied in one
// step, which holds writers off until it is done.
constexpr int kRestartsBeforeOnePass = 3;
// The pause between two tries at a locked database; how long to go on trying is set by
// waitSeconds.
constexpr std::chrono::milliseconds kBusyPause(20);

// Removes a copy that did not finish, or empties the empty file it was given.
class UnfinishedCopy {
 public:
  UnfinishedCopy(std::string path, bool existed) : path_(std::move(path)), existed_(existed) {}
  // Uses error codes instead of exceptions because it may run while an exception is already
  // unwinding. A file that was there before is cut back to zero bytes rather than deleted, and a
  // leftover rollback journal goes as well.
  ~UnfinishedCopy() {
    if (kept_) return;
    std::error_code ec;
    if (existed_) {
      fs::resize_file(Path(path_), 0, ec);
    } else {
      fs::remove(Path(path_), ec);
    }
    fs::remove(Path(path_ + "-journal"), ec);
  }
  UnfinishedCopy(const UnfinishedCopy&) = delete;
  UnfinishedCopy& operator=(const UnfinishedCopy&) = delete;
  void Keep() { kept_ = true; }

 private:
  std::string path_;
  bool existed_;
  bool kept_ = false;
};

// Ends the backup when an exception leaves the copy loop; the normal path releases the pointer and
// finishes by hand to see the result code.
struct FinishBackup {
  void operator()(sqlite3_backup* b) const { sqlite3_backup_finish(b); }
};

struct Copied {
  long long pages = 0;
  long long bytes = 0;
  int restarts = 0;  // the file changed between steps and the copy began again
};

// Decimal megabytes: 4096000 bytes read "4.1 MB".
std::string Megabytes(long long bytes) {
  std::ostringstream s;
  s << std::fixed << std::setprecision(1) << static_cast<double>(bytes) / 1e6 << " MB";
  return s.str();
}

void CheckPaths(const std::string& dbPath, const std::string& destPath, bool* destExisted) {
  std::error_code ec;
  if (!fs::is_regular_file(Path(dbPath), ec))
    throw ToolError(kMissingFile, "no database file " + dbPath);
  const fs::path dest = Path(destPath);
  *destExisted = fs::exists(dest, ec);
  if (*destExisted && (fs::is_directory(dest, ec) || fs::file_size(dest, ec) > 0)) {
    throw ToolError(kRefused, destPath +
                                  " exists and is not empty; backup never overwrites a file "
                                  "(name a new one)");
  }
  RequireFolderFor(destPath, "the copy");
}

}  // namespace

void BackupDatabase(const std::string& dbPath, const std::string& destPath,
                    const BackupOptions& options, std::ostream& out) {
  bool destExisted = false;
  CheckPaths(dbPath, destPath, &destExisted);
  const Clock::time_point start = Clock::now();
  std::string error;
  Db source = Open(dbPath, SQLITE_OPEN_READONLY, &error);
  if (!source) throw ToolError(kProblems, "cannot open " + dbPath + ": " + error);

  // Created only after the source has opened, so a failure there leaves the destination alone. It
  // stands outside the block below so that the connection to the copy is closed before the file is
  // removed or emptied.
  UnfinishedCopy unfinished(destPath, destExisted);
  Copied result;
  {
    Db dest = Open(destPath, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, &error);
    if (!dest) throw ToolError(kProblems, "cannot create " + destPath + ": " + error);
    // Declared after dest, so on an exception the backup is finished before its connection closes.
    std::unique_ptr<sqlite3_backup, FinishBackup> backup(
        sqlite3_backup_init(dest.get(), "main", source.get(), "main"));
    if (!backup)
      throw ToolError(kProblems, std::string("cannot copy: ") + sqlite3_errmsg(dest.get()));

    ProgressBar bar(options.progress && OnTerminal(), out);
    int plainTenths = -1;  // the last tenth of the work reported in a plain line
    int done = 0;
    Clock::time_point busySince{};
    for (;;) {
      // -1 asks for all remaining pages in one step.
      const int pages = result.restarts >= kRestartsBeforeOnePass ? -1 : options.pagesPerStep;
      const int rc = sqlite3_backup_step(backup.get(), pages);
      if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) {
        const Clock::time_point now = Clock::now();
        // The default time point means "not waiting". The clock starts at the first refusal and is
        // cleared by the next step that gets through, so waitSeconds limits one unbroken wait, not
        // the sum of them.
        if (busySince == Clock::time_point{}) busySince = now;
        if (now - busySince > std::chrono::seconds(options.waitSeconds)) {
          bar.Finish();
          throw BusyError(dbPath, options.waitSeconds, "no copy was made");
        }
        std::this_thread::sleep_for(kBusyPause);
        continue;
      }
      busySince = Clock::time_point{};
      if (rc != SQLITE_OK && rc != SQLITE_DONE) {
        bar.Finish();
        throw ToolError(kProblems, "copying " + dbPath + " failed: " + sqlite3_errstr(rc));
      }
      const int total = sqlite3_backup_pagecount(backup.get());
      const int now = total - sqlite3_backup_remaining(backup.get());
      // A step that copied pages yet did not get past the earlier count means SQLite began again.
      // With 100 pages per step, a change after the first step gives 100 again, which is why
      // equality counts too.
      if (rc == SQLITE_OK && now <= done) {
        ++result.restarts;
        // Lets the plain progress lines start over with the new copy.
        plainTenths = -1;
        bar.Line("  " + dbPath + " changed while it was copied: copying again" +
                 (result.restarts >= kRestartsBeforeOnePass ? " in one pass" : ""));
      }
      done = now;
      // An empty database has no pages; it counts as fully copied instead of dividing by zero.
      const double share = total > 0 ? static_cast<double>(done) / total : 1.0;
      bar.Show(share, "copied " + std::to_string(done) + " of " + std::to_string(total) + " pages",
               rc == SQLITE_DONE);
      // Without a bar, a line appears when a new tenth is reached: of 1000 pages, 50 prints as
      // tenth 0, 90 is silent, 120 prints as tenth 1. The final step is left to the summary.
      const int tenths = static_cast<int>(share * 10);
      if (!bar.on() && rc != SQLITE_DONE && tenths > plainTenths) {
        plainTenths = tenths;
        out << "  copied " << done << " of " << total << " pages\n";
      }
      if (rc == SQLITE_DONE) break;
    }
    bar.Finish();
    // Must come before the finish call, which frees the backup object.
    result.pages = sqlite3_backup_pagecount(backup.get());
    // release() gives up ownership, so the deleter does not finish the same backup a second time.
    const int rc = sqlite3_backup_finish(backup.release());
    if (rc != SQLITE_OK) {
      throw ToolError(kProblems, "copying " + dbPath + " failed: " + sqlite3_errmsg(dest.get()));
    }
    std::vector<std::string> size;
    Column(dest.get(), "PRAGMA page_size", &size, &error);
    // The page size arrives as text; if the query yields nothing, the size is reported as zero and
    // the copy still stands.
    result.bytes = result.pages * (size.empty() ? 0 : std::stoll(size.front()));
  }
  source.reset();
  // Taken before the integrity check, so the reported time covers the copying alone.
  const Clock::duration took = Clock::now() - start;
  // From here on a failure no longer removes the copy, as the messages below say.
  unfinished.Keep();

  std::vector<std::string> problems;
  // Read-write, so that closing it removes the -wal and -shm of a WAL copy.
  Db copy = Open(destPath, SQLITE_OPEN_READWRITE, &error);
  // False means the check could not run, with the reason in error; damage that it found is listed
  // in problems instead. The summary is printed before either is thrown.
  const bool checked = copy && IntegrityCheck(copy.get(), &problems, &error);
  out << "backed up " << dbPath << " to " << destPath << ": " << result.pages << " pages ("
      << Megabytes(result.bytes) << ") in " << Seconds(took);
  if (result.restarts > 0) out << ", begun again " << result.restarts << " times";
  out << '\n';
  if (!checked) {
    throw ToolError(kProblems, "the integrity check of the copy " + destPath +
                                   " could not run: " + error + " (the copy is kept)");
  }
  if (!problems.empty()) {
    throw ToolError(kProblems, "the copy " + destPath + " fails its integrity check (kept):" +
                                   FirstProblemLines(problems));
  }
  out << "  integrity check of the copy: ok\n";
}

}  // namespace tvxtool
