#include "share.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "engine.h"
#include "errors.h"
#include "exports.h"
#include "platform.h"
#include "progress.h"
#include "quiet_stdout.h"
#include "sha256.h"
#include "text_helpers.h"
#include "tolvexstore.h"

namespace tvxtool {
namespace {

namespace fs = std::filesystem;

// AddLink refuses a LocalPath this long or longer; folders are held to it
// too, so that a folder never goes in without the files it holds.
constexpr std::size_t kLibraryPathLimit = 260;
constexpr int kReadings = 3;
constexpr int kBusySeconds = 60;  // as long as the library waits

struct Found {
  fs::path path;
  bool folder = false;
  std::uintmax_t size = 0;  // a folder's is the sum of the files below it
  std::string modified;
  std::string created;
  std::string problem;   // set: not stored, for this reason
  bool skipped = false;  // and that by design, no failure
  bool walk = false;     // a folder whose entries are listed, stored or not
};

// Time 0 gives 1970-01-01T00:00:00Z, 20 characters, well within the buffer.
std::string Iso8601(std::time_t t) {
  const std::tm tm = platform::UtcTime(t);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

// Times as UTC text; the birth time where the file system keeps one.
void ReadTimes(const fs::path& path, Found* e) {
  std::time_t modified = 0;
  std::time_t created = 0;
  // On failure both texts stay empty and the entry is still shared.
  if (!platform::FileTimes(path, &modified, &created)) return;
  e->modified = Iso8601(modified);
  e->created = Iso8601(created);
}

void Fail(Found* e, std::string why) { e->problem = std::move(why); }
void Skip(Found* e, std::string why) {
  e->problem = std::move(why);
  e->skipped = true;
}

// Why the status of an entry that was listed cannot be had.
std::string Unreachable(const std::error_code& ec) {
  if (ec == std::errc::permission_denied) {
    return "cannot reach it: its folder can be listed but not searched (" + ec.message() + ")";
  }
  if (ec == std::errc::filename_too_long) {
    return "its path is longer than this system takes (" + ec.message() + ")";
  }
  if (ec == std::errc::no_such_file_or_directory) return "gone before it could be read";
  return "cannot read its status: " + ec.message();
}

// The path problems of an entry that could otherwise be stored.
std::string PathProblem(const fs::path& path) {
  if (const int c = SeparatorIn(Utf8(path))) {
    return "its path holds byte " + std::to_string(c) +
           ", a separator of the library's result text (its rows would split when listed)";
  }
  const std::size_t length = path.native().size();
  if (length >= kLibraryPathLimit) {
    return "its path is " + std::to_string(length) + " " + platform::kPathUnits +
           " long; the library takes paths of fewer than " + std::to_string(kLibraryPathLimit);
  }
  return std::string();
}

// The database written to and the files the engine and upgrade keep beside
// it: stale the moment they are stored, so never shared.
class OwnFiles {
 public:
  explicit OwnFiles(const std::string& dbPath) {
    std::error_code ec;
    const fs::path given = fs::absolute(Path(dbPath), ec);
    if (!ec) places_.push_back(given);
    const fs::path real = fs::canonical(Path(dbPath), ec);
    if (!ec && real != given) places_.push_back(real);
  }

  // The names (UTF-8) the database has in dir: none unless it is there.
  std::vector<std::string> In(const fs::path& dir) const {
    std::vector<std::string> names;
    for (const fs::path& place : places_) {
      std::error_code ec;
      if (fs::equivalent(dir, place.parent_path(), ec)) names.push_back(Utf8(place.filename()));
    }
    return names;
  }

  // Why name, in a folder where the database has dbNames, is not shared;
  // empty when it is no file of the database.
  static std::string Reason(const std::vector<std::string>& dbNames, const fs::path& name) {
    const std::string key = platform::NameKey(name);
    for (const std::string& db : dbNames) {
      if (key == Key(db)) return "the database being written to";
      if (const char* suffix = Sidecar(key, Key(db))) {
        return std::string("the database's ") + (suffix + 1) + " file";
      }
      if (IsBackup(key, Key(db + ".bak-"))) return "a backup of the database";
    }
    return std::string();
  }

 private:
  static std::string Key(const std::string& utf8) { return platform::NameKey(Path(utf8)); }

  // The suffix of the engine's file beside base that key names, or nullptr.
  static const char* Sidecar(const std::string& key, const std::string& base) {
    for (const char* suffix : {"-journal", "-wal", "-shm"}) {
      if (key == base + Key(suffix)) return suffix;
    }
    return nullptr;
  }

  // DB.bak-20240131T235959Z, with -2 and so on when that was taken, and
  // maybe the engine's file beside it: the names upgrade gives its copies.
  static bool IsBackup(const std::string& key, const std::string& prefix) {
    if (key.compare(0, prefix.size(), prefix) != 0) return false;
    const std::string shape = Key("00000000T000000Z");
    std::size_t at = prefix.size();
    const auto digits = [&key, &at] {
      const std::size_t from = at;
      while (at < key.size() && key[at] >= '0' && key[at] <= '9') ++at;
      return at > from;
    };
    for (const char c : shape) {
      if (at >= key.size()) return false;
      if (c == '0' ? key[at] < '0' || key[at] > '9' : key[at] != c) return false;
      ++at;
    }
    const std::size_t stampEnd = at;
    if (at < key.size() && key[at] == '-') {
      ++at;
      if (!digits()) at = stampEnd;  // no copy number: an engine's suffix follows
    }
    const std::string rest = key.substr(at);
    return rest.empty() || Sidecar(rest, std::string()) != nullptr;
  }

  std::vector<fs::path> places_;
};

// What a listed entry is, without following a link to a folder.
void Classify(const fs::directory_entry& child, Found* e) {
  std::error_code ec;
  const fs::file_status own = fs::symlink_status(e->path, ec);
  if (ec) {
    // What the listing said it is, for the report.
    std::error_code listed;
    e->folder = child.is_directory(listed);
    return Fail(e, Unreachable(ec) + (e->folder ? "; nothing below it could be read" : ""));
  }
  fs::file_status target = own;
  if (fs::is_symlink(own)) {
    target = fs::status(e->path, ec);
    if (ec == std::errc::no_such_file_or_directory) return Skip(e, "a link to nothing");
    if (ec == std::errc::too_many_symbolic_link_levels) {
      return Fail(e, "a loop of symbolic links");
    }
    if (ec) return Fail(e, "cannot follow the link: " + ec.message());
    if (fs::is_directory(target)) return Skip(e, "a symbolic link to a folder (not followed)");
  }
  if (fs::is_directory(target)) {
    e->folder = true;
    e->walk = true;
  } else if (fs::is_regular_file(target)) {
    e->size = child.file_size(ec);
    if (ec) return Fail(e, Unreachable(ec));
  } else {
    return Skip(e, "neither a regular file nor a folder");
  }
  if (std::string why = PathProblem(e->path); !why.empty()) Fail(e, std::move(why));
}

// Pre-order, names sorted: a folder comes right before its contents.
// entries[self] is dir; a folder that cannot be listed is not stored.
void Walk(std::size_t self, const std::vector<std::size_t>& ancestors, const OwnFiles& own,
          std::vector<Found>& entries) {
  const fs::path dir = entries[self].path;
  std::error_code ec;
  std::vector<fs::directory_entry> children;
  std::string unlisted;
  if (dir.native().size() >= platform::kListablePathLimit) {
    unlisted = "the system lists no folder of " + std::to_string(platform::kListablePathLimit) +
               " " + platform::kPathUnits + " or more";
  } else {
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      children.push_back(*it);
    }
    if (ec) unlisted = ec.message();
  }
  if (!unlisted.empty()) {
    std::string& problem = entries[self].problem;
    problem +=
        problem.empty() ? "cannot list its contents: " : "; nothing below it could be listed: ";
    problem += unlisted;
    return;
  }
  std::sort(children.begin(), children.end(),
            [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
  const std::vector<std::string> dbNames = own.In(dir);
  std::vector<std::size_t> below = ancestors;
  below.push_back(self);
  for (const fs::directory_entry& child : children) {
    Found e;
    e.path = child.path();
    if (std::string why = OwnFiles::Reason(dbNames, e.path.filename()); !why.empty()) {
      Skip(&e, std::move(why));
    } else {
      Classify(child, &e);
    }
    if (e.problem.empty()) ReadTimes(e.path, &e);
    entries.push_back(e);
    const std::size_t index = entries.size() - 1;
    // Below a folder refused for its path, every entry is refused too, and
    // named.
    if (e.walk) {
      Walk(index, below, own, entries);
    } else if (e.problem.empty()) {
      for (std::size_t a : below) entries[a].size += e.size;
    }
  }
}

// Test hook: with TOLVEXSTORE_SHARE_TEST_PAUSE naming a file, share writes
// that file with what comes next as its text, then waits until it is gone
// (a minute at most): "listed" once the folder is listed, and "reading PATH
// N" before the first byte of each reading of a file. Tests change the
// folder meanwhile.
class TestPause {
 public:
  TestPause() : file_(platform::Environment("TOLVEXSTORE_SHARE_TEST_PAUSE")) {}

  void At(const std::string& point) const {
    if (file_.empty()) return;
    const fs::path file = Path(file_);
    const fs::path draft = Path(file_ + ".new");
    std::error_code ec;
    {
      std::ofstream out(draft, std::ios::binary);
      out << point << '\n';
    }
    fs::rename(draft, file, ec);  // whole when the test reads it
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!ec && fs::exists(file, ec) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

 private:
  std::string file_;
};

// The bar of a share: bytes hashed (entries where there are none) and the
// entry at hand.
class Progress {
 public:
  Progress(bool bar, std::uintmax_t totalBytes, std::size_t totalEntries, std::ostream& out)
      : bar_(bar, out), totalBytes_(totalBytes), totalEntries_(totalEntries) {}

  void Start(const fs::path& path) {
    current_ = Utf8(path.filename());
    fileBytes_ = 0;
    Draw(true);
  }
  void Bytes(std::size_t n) {
    bytes_ += n;
    fileBytes_ += n;
    Draw(false);
  }
  // The entry at hand is read again from its start.
  void Again() {
    bytes_ -= fileBytes_;
    fileBytes_ = 0;
  }
  void Done() { ++entries_; }
  void Line(const std::string& text) { bar_.Line(text); }
  void Finish() { bar_.Finish(Share(), Label()); }

 private:
  void Draw(bool now) {
    if (bar_.on()) bar_.Show(Share(), Label(), now);
  }
  // Without bytes to hash, as in a tree of folders and empty files, the entries measure the work:
  // 4 of 10 gives 0.4. The max keeps the division from meeting a zero.
  double Share() const {
    return totalBytes_ > 0
               ? static_cast<double>(bytes_) / totalBytes_
               : static_cast<double>(entries_) / std::max<std::size_t>(totalEntries_, 1);
  }
  std::string Label() const {
    return std::to_string(entries_) + "/" + std::to_string(totalEntries_) + "  " + current_;
  }

  ProgressBar bar_;
  std::uintmax_t totalBytes_;
  std::size_t totalEntries_;
  std::uintmax_t bytes_ = 0;
  std::uintmax_t fileBytes_ = 0;
  std::size_t entries_ = 0;
  std::string current_;
};

// "added    file   PATH" and what follows.
std::string Report(const char* outcome, const Found& e, const std::string& rest) {
  std::string line = outcome;
  line.append(e.folder ? "folder " : "file   ").append(Utf8(e.path)).append(rest);
  return line;
}

// 1 gives "1 file", 0 gives "0 files".
std::string Plural(int n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// AddLink and AddDirectory can only fail, entry by entry and each with its
// notices, on a file without the items table: it is refused before anything
// is written.
void RequireItemsTable(const std::string& dbPath) {
  std::string error;
  std::vector<std::string> columns;
  // Read-write as the library opens it: a journal left by a crash is rolled
  // back here as it would be there, not taken for a reason to refuse.
  Db db = Open(dbPath, SQLITE_OPEN_READWRITE, &error);
  if (db) sqlite3_busy_timeout(db.get(), kBusySeconds * 1000);
  if (!db || !Column(db.get(), "SELECT name FROM pragma_table_info('Items')", &columns, &error)) {
    const int code = db ? sqlite3_errcode(db.get()) : SQLITE_CANTOPEN;
    if (code == SQLITE_NOTADB) {
      throw ToolError(kProblems, dbPath + " is not a database; nothing was written");
    }
    if (code == SQLITE_BUSY || code == SQLITE_LOCKED) {
      throw ToolError(kBusy, dbPath + " is busy: another process held it for " +
                                 std::to_string(kBusySeconds) + " s; nothing was written");
    }
    throw ToolError(kProblems, "cannot read " + dbPath + ": " + error + "; nothing was written");
  }
  if (columns.empty()) {
    throw ToolError(kProblems, dbPath + " has no Items table (tolvexstore verify " + dbPath +
                                   " says what it holds); nothing was written");
  }
  std::set<std::string> has;
  for (const std::string& c : columns) has.insert(Lower(c));
  std::vector<std::string> missing;
  for (const char* name : {TVX_ITEM_FIELD_NAMES}) {
    if (has.count(Lower(name)) == 0) missing.emplace_back(name);
  }
  if (!missing.empty()) {
    throw ToolError(kProblems, dbPath + ": the Items table lacks the columns " + Join(missing) +
                                   "; nothing was written");
  }
}

// One entry into the database: the only step that writes. Returns the
// export's result; *storedOwner is the owner as the library stored it.
int StoreEntry(const std::string& dbPath, const Found& e, const std::string& hash,
               const std::string& owner, const ShareOptions& options, std::string* storedOwner) {
  std::vector<std::string> record(TVX_ITEM_FIELDS);  // NewFileHash and ThumbNail empty
  record[TVX_ITEM_USER_ID] = owner;
  record[TVX_ITEM_SECURITY] = options.security;
  record[TVX_ITEM_LOCAL_PATH] = Utf8(e.path);
  record[TVX_ITEM_FILE_HASH] = hash;
  record[TVX_ITEM_DISPLAY_NAME] = Utf8(e.path.filename());
  record[TVX_ITEM_IS_DIRECTORY] = e.folder ? "1" : "0";
  record[TVX_ITEM_LAST_MODIFIED] = e.modified;
  record[TVX_ITEM_CREATED] = e.created;
  record[TVX_ITEM_FILE_SIZE] = std::to_string(e.size);
  record[TVX_ITEM_COMMENT] = options.comment;
  record[TVX_ITEM_THUMBNAIL_SIZE] = "0";
  std::vector<char*> fields;
  fields.reserve(record.size());
  for (std::string& f : record) fields.push_back(f.data());
  int result;
  {
    QuietStdout quiet(!options.trace);
    result = e.folder ? AddDirectory(dbPath.c_str(), fields.data())
                      : AddLink(dbPath.c_str(), fields.data());
  }
  *storedOwner = record[TVX_ITEM_USER_ID];
  return result;
}

// Hashes a file as it is now, its record taking the size and times that
// went with the bytes hashed. Empty with *why set when it is not stored.
// tick runs after each chunk.
std::string HashFile(Found* e, Progress& progress, const TestPause& pause,
                     const std::function<void()>& tick, std::string* why) {
  FileHashHooks hooks;
  hooks.progress = [&](std::size_t n) {
    progress.Bytes(n);
    tick();
  };
  hooks.measured = [&](int reading) {
    progress.Again();
    pause.At("reading " + Utf8(e->path) + " " + std::to_string(reading));
  };
  FileDigest digest;
  std::string error;
  switch (Sha256File(e->path, &digest, &error, hooks, kReadings)) {
    case FileHash::kHashed:
      e->size = digest.state.size;
      e->modified = Iso8601(digest.state.modified);
      e->created = Iso8601(digest.state.created);
      return digest.hex;
    case FileHash::kNotRegular:
      *why = std::string("no longer a file: ") + digest.state.kind +
             " took its place after the folder was listed";
      break;
    case FileHash::kChanging:
      *why = "it changed while it was read, each of " + std::to_string(kReadings) +
             " times; share it again once it is left alone";
      break;
    case FileHash::kFailed:
      *why = "cannot read it: " + error;
      break;
  }
  return std::string();
}

// The meaning of a session or batch function's failure, as the header
// gives it.
std::string SessionMeaning(int code) {
  switch (code) {
    case TVX_NO_SESSION:
      return "no session on the file";
    case TVX_TOO_MANY_SESSIONS:
      return "too many sessions";
    case TVX_SESSION_OPEN_FAILED:
      return "the file cannot be opened";
    case TVX_SESSION_IN_USE:
      return "the session is in use";
    case TVX_BATCH_ALREADY_OPEN:
      return "a batch is open already";
    case TVX_NO_BATCH:
      return "no batch is open";
    case TVX_BATCH_NOT_BEGUN:
      return "the write lock was not had in time";
    case TVX_BATCH_ROLLED_BACK:
      return "the batch was lost: nothing of it written";
    case TVX_COMMIT_FAILED:
      return "the commit failed: rolled back, nothing written";
    default:
      return "unknown code";
  }
}

std::string Answered(const char* function, int code) {
  return std::string(function) + " " + std::to_string(code) + ", " + SessionMeaning(code);
}

// Stores the entries and reports each one: in batches of the library, in
// one session on the file, unless options.batch is 0. An entry's line and
// count wait for the commit of its batch, so that nothing is reported
// stored that a lost batch took back; a lost batch's entries are stored
// again one by one, outside a batch.
class Writer {
 public:
  Writer(const std::string& dbPath, const std::string& owner, const ShareOptions& options,
         bool plain, Progress& progress, ShareSummary& summary)
      : dbPath_(dbPath),
        owner_(owner),
        options_(options),
        plain_(plain),
        progress_(progress),
        summary_(summary),
        addLink_(*FindExport("AddLink")),
        addDirectory_(*FindExport("AddDirectory")),
        storedOwner_(owner) {
    if (options_.batch <= 0) return;
    const int answer = Quietly([this] { return OpenSession(dbPath_.c_str()); });
    if (answer == TVX_DONE) {
      session_ = true;
    } else {
      progress_.Line("batches off: " + Answered("OpenSession", answer) +
                     "; each entry commits on its own");
    }
  }

  ~Writer() {
    // Only when share fails: an open batch is rolled back, and nothing of it
    // was reported.
    if (session_) Quietly([this] { return CloseSession(dbPath_.c_str()); });
  }

  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // An entry that is not stored; e->problem says why.
  void NotStored(Found* e) {
    held_.push_back({e, std::string(), 0, false});
    if (!batch_) Tell();
  }

  void Store(Found* e, std::string hash) {
    if (session_ && !batch_) Begin();
    const int result = StoreEntry(dbPath_, *e, hash, owner_, options_, &storedOwner_);
    held_.push_back({e, std::move(hash), result, true});
    ++inBatch_;
    if (!batch_) return Tell();
    // A failure may have lost the batch: learning it at once spares the
    // entries after it a call that fails too.
    if (result < 0 || inBatch_ >= options_.batch || Due()) Commit();
  }

  // Commits the batch once it is due, so that other writers never wait
  // long for its lock, also while a large file is hashed.
  void Tick() {
    if (batch_ && Due()) Commit();
  }

  // The last batch committed and the session closed; the owner as the
  // library stored it.
  const std::string& Finish() {
    if (batch_) Commit();
    if (session_) {
      session_ = false;
      Quietly([this] { return CloseSession(dbPath_.c_str()); });
    }
    return storedOwner_;
  }

 private:
  struct Held {
    Found* entry;
    std::string hash;
    int result;
    bool stored;
  };

  template <typename Call>
  int Quietly(Call call) const {
    QuietStdout quiet(!options_.trace);
    return call();
  }

  bool Due() const {
    return std::chrono::steady_clock::now() - begun_ >= std::chrono::milliseconds(250);
  }

  void Begin() {
    const int answer = Quietly([this] { return BeginBatch(dbPath_.c_str()); });
    if (answer != TVX_DONE) {
      // The file stays as busy as it was: the rest commits entry by entry,
      // each call waiting as it always did.
      progress_.Line("batches off: " + Answered("BeginBatch", answer) +
                     "; each entry commits on its own");
      Quietly([this] { return CloseSession(dbPath_.c_str()); });
      session_ = false;
      return;
    }
    batch_ = true;
    inBatch_ = 0;
    begun_ = std::chrono::steady_clock::now();
  }

  void Commit() {
    batch_ = false;
    const int answer = Quietly([this] { return CommitBatch(dbPath_.c_str()); });
    if (answer != TVX_DONE) {
      ++summary_.lostBatches;
      progress_.Line("lost     a batch of " + Plural(inBatch_, "entry", "entries") + ": " +
                     Answered("CommitBatch", answer) + "; each is stored again on its own");
      for (Held& h : held_) {
        if (!h.stored) continue;
        h.result = StoreEntry(dbPath_, *h.entry, h.hash, owner_, options_, &storedOwner_);
      }
    }
    Tell();
  }

  // Reports the entries held, in their order.
  void Tell() {
    for (const Held& h : held_) {
      const Found& e = *h.entry;
      const std::string path = Utf8(e.path);
      if (!h.stored) {
        if (e.skipped) {
          ++summary_.skipped;
          progress_.Line("skipped  " + path + ": " + e.problem);
        } else {
          ++summary_.failed;
          progress_.Line(Report("failed   ", e, ": " + e.problem));
        }
      } else if (h.result > 0) {
        ++(e.folder ? summary_.addedFolders : summary_.addedFiles);
        summary_.ids.emplace_back(path, h.result);
        if (plain_) {
          progress_.Line(Report("added    ", e, " (id " + std::to_string(h.result) + ")"));
        }
      } else if (h.result == 0) {
        ++summary_.present;
        if (plain_) progress_.Line(Report("present  ", e, ""));
      } else {
        ++summary_.failed;
        const ExportEntry& entry = e.folder ? addDirectory_ : addLink_;
        std::string why = ": ";
        why.append(entry.name).append(" ").append(std::to_string(h.result)).append(", ");
        progress_.Line(Report("failed   ", e, why.append(MeaningOf(entry, h.result))));
      }
    }
    held_.clear();
  }

  const std::string& dbPath_;
  const std::string& owner_;
  const ShareOptions& options_;
  const bool plain_;
  Progress& progress_;
  ShareSummary& summary_;
  const ExportEntry& addLink_;
  const ExportEntry& addDirectory_;
  std::string storedOwner_;
  bool session_ = false;
  bool batch_ = false;
  int inBatch_ = 0;
  std::chrono::steady_clock::time_point begun_;
  std::vector<Held> held_;
};

}  // namespace

ShareSummary ShareFolder(const std::string& dbPath, const std::string& owner,
                         const std::string& folder, const ShareOptions& options,
                         std::ostream& out) {
  std::error_code ec;
  if (!fs::is_regular_file(Path(dbPath), ec)) {
    throw ToolError(kMissingFile,
                    "no database file " + dbPath + " (tolvexstore init " + dbPath + " makes one)");
  }
  if (!fs::is_directory(Path(folder), ec)) throw ToolError(kMissingFile, "no folder " + folder);
  RequireItemsTable(dbPath);
  const fs::path root = fs::absolute(Path(folder)).lexically_normal();

  std::vector<Found> entries(1);
  entries[0].path = root.has_filename() ? root : root.parent_path();
  entries[0].folder = true;
  entries[0].walk = true;
  entries[0].problem = PathProblem(entries[0].path);
  ReadTimes(entries[0].path, &entries[0]);
  Walk(0, {}, OwnFiles(dbPath), entries);
  const TestPause pause;
  pause.At("listed");

  std::uintmax_t totalBytes = 0;
  for (const Found& e : entries) {
    if (!e.folder && e.problem.empty()) totalBytes += e.size;
  }
  const bool plain = !(options.progress && OnTerminal());
  Progress progress(!plain, totalBytes, entries.size(), out);
  ShareSummary summary;
  Writer writer(dbPath, owner, options, plain, progress, summary);
  const auto tick = [&writer] { writer.Tick(); };
  for (Found& e : entries) {
    progress.Start(e.path);
    std::string hash;
    if (e.problem.empty()) {
      // A folder has no content of its own: its path identifies it.
      hash = e.folder ? Sha256Hex(Utf8(e.path)) : HashFile(&e, progress, pause, tick, &e.problem);
    }
    if (e.problem.empty()) {
      writer.Store(&e, std::move(hash));
    } else {
      writer.NotStored(&e);
    }
    progress.Done();
  }
  const std::string storedOwner = writer.Finish();
  progress.Finish();
  const int added = summary.addedFiles + summary.addedFolders;
  std::ostringstream line;
  line << "shared " << Utf8(entries[0].path) << " for " << storedOwner;
  if (storedOwner != owner) line << " (" << owner << " lowercased)";
  line << ": " << added << " added (" << Plural(summary.addedFiles, "file", "files") << ", "
       << Plural(summary.addedFolders, "folder", "folders") << "), " << summary.present
       << " already present, " << summary.failed << " failed, " << summary.skipped << " skipped";
  if (summary.lostBatches > 0) {
    line << "; " << Plural(summary.lostBatches, "batch", "batches")
         << " lost, their entries stored again one by one";
  }
  out << Printable(line.str()) << '\n';
  return summary;
}

}  // namespace tvxtool
