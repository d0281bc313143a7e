/*
 * Lists a folder's whole tree first, then hashes each entry and stores it as an item record
 * through AddDirectory or AddLink. The two passes are needed because a folder's size and the bar's
 * total are known only when the walk has ended. Walk marks what cannot be shared with a reason
 * instead of stopping, and ShareFolder turns such entries into skipped ones. A file that cannot be
 * read or stored is counted as failed, and the rest goes on.
 */
#include "share.h"

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <vector>

#include "errors.h"
#include "exports.h"
#include "platform.h"
#include "progress.h"
#include "quiet_stdout.h"
#include "sha256.h"
#include "tolvexstore.h"

namespace tvxtool {
namespace {

namespace fs = std::filesystem;

// One entry of the walk. A non-empty problem means that no record is made of it, and its size
// counts nowhere.
struct Found {
  fs::path path;
  bool folder = false;
  std::uintmax_t size = 0;  // a folder's is the sum of the files below it
  std::string modified;
  std::string created;
  std::string problem;  // set: skipped with this reason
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

// Pre-order, names sorted: a folder comes right before its contents.
void Walk(const fs::path& dir, const std::vector<std::size_t>& ancestors,
          std::vector<Found>& entries) {
  std::error_code ec;
  std::vector<fs::directory_entry> children;
  // The error_code forms keep an unreadable folder from throwing; an error ends the loop and is
  // told from a normal end by ec below.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    children.push_back(*it);
  }
  if (ec) {
    // The folder's own entry is already in the list and stays there. This second one for the same
    // path carries the reason, and children read before the error are dropped.
    Found e;
    e.path = dir;
    e.problem = "cannot list its contents: " + ec.message();
    entries.push_back(e);
    return;
  }
  std::sort(children.begin(), children.end(),
            [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
  for (const fs::directory_entry& child : children) {
    Found e;
    e.path = child.path();
    // own describes the link itself, target what it leads to. A link to a folder is thus
    // recognised and left alone, which also keeps a link to a parent from making the walk endless,
    // while a link to a file is shared as a file.
    const fs::file_status own = child.symlink_status(ec);
    const fs::file_status target = child.status(ec);
    if (fs::is_symlink(own) && fs::is_directory(target)) {
      e.problem = "a symbolic link to a folder (not followed)";
    } else if (fs::is_directory(own)) {
      e.folder = true;
    } else if (fs::is_regular_file(target)) {
      e.size = fs::file_size(child.path(), ec);
    } else {
      e.problem = fs::exists(target) ? "neither a regular file nor a folder" : "a link to nothing";
    }
    if (e.problem.empty()) ReadTimes(e.path, &e);
    entries.push_back(e);
    // Kept as an index, not a pointer: the recursion appends to entries and may move its elements.
    const std::size_t index = entries.size() - 1;
    if (!e.problem.empty()) continue;
    if (e.folder) {
      std::vector<std::size_t> below = ancestors;
      below.push_back(index);
      Walk(child.path(), below, entries);
    } else {
      // A file counts in every folder above it: 10 bytes in root/a/b add 10 to b, a and root.
      for (std::size_t a : ancestors) entries[a].size += e.size;
    }
  }
}

// The bar of a share: bytes hashed (entries where there are none) and the
// entry at hand.
class Progress {
 public:
  Progress(bool bar, std::uintmax_t totalBytes, std::size_t totalEntries, std::ostream& out)
      : bar_(bar, out), totalBytes_(totalBytes), totalEntries_(totalEntries) {}

  void Start(const fs::path& path) {
    current_ = Utf8(path.filename());
    Draw(true);
  }
  void Bytes(std::size_t n) {
    bytes_ += n;
    Draw(false);
  }
  // Called once for every entry, skipped and failed ones included, so the count reaches the total.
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
  std::size_t entries_ = 0;
  std::string current_;
};

// 1 gives "1 file", 0 gives "0 files".
std::string Plural(int n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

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
  const fs::path root = fs::absolute(Path(folder)).lexically_normal();

  std::vector<Found> entries(1);
  // A folder given as "x/" still ends in a separator after normalising and has no filename;
  // parent_path drops the separator. Both spellings then give the same path, and so the same hash
  // and display name.
  entries[0].path = root.has_filename() ? root : root.parent_path();
  entries[0].folder = true;
  ReadTimes(entries[0].path, &entries[0]);
  // The shared folder is entry 0, the first ancestor of everything below it.
  Walk(entries[0].path, {0}, entries);

  std::uintmax_t totalBytes = 0;
  for (const Found& e : entries) {
    // Folder sizes are sums of these same files; adding them would count bytes twice.
    if (!e.folder && e.problem.empty()) totalBytes += e.size;
  }
  // Without a bar, each added or present entry gets a line of its own. With one, only skipped and
  // failed entries do.
  const bool plain = !(options.progress && OnTerminal());
  Progress progress(!plain, totalBytes, entries.size(), out);
  const ExportEntry& addLink = *FindExport("AddLink");
  const ExportEntry& addDirectory = *FindExport("AddDirectory");

  ShareSummary summary;
  std::string storedOwner = owner;
  for (const Found& e : entries) {
    const std::string path = Utf8(e.path);
    const char* kind = e.folder ? "folder" : "file  ";
    progress.Start(e.path);
    if (!e.problem.empty()) {
      ++summary.skipped;
      progress.Line("skipped  " + path + ": " + e.problem);
      progress.Done();
      continue;
    }
    std::string hash;
    std::string error;
    if (e.folder) {
      // A folder has no content of its own: its path identifies it.
      hash = Sha256Hex(path);
    } else if (!Sha256File(e.path, &hash, &error, [&](std::size_t n) { progress.Bytes(n); })) {
      ++summary.failed;
      std::string line = "failed   ";
      line.append(kind).append(" ").append(path).append(": cannot read it: ").append(error);
      progress.Line(line);
      progress.Done();
      continue;
    }
    std::vector<std::string> record(TVX_ITEM_FIELDS);  // NewFileHash and ThumbNail empty
    record[TVX_ITEM_USER_ID] = owner;
    record[TVX_ITEM_SECURITY] = options.security;
    record[TVX_ITEM_LOCAL_PATH] = path;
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
    // These pointers lead into the strings of record, which must not be resized or reassigned
    // until the call has returned. The calls take writable fields, so data() has to be the
    // string's own buffer.
    for (std::string& f : record) fields.push_back(f.data());
    int result;
    {
      // The inner block ends this guard's life right after the call, before any result line is
      // printed.
      QuietStdout quiet(!options.trace);
      result = e.folder ? AddDirectory(dbPath.c_str(), fields.data())
                        : AddLink(dbPath.c_str(), fields.data());
    }
    // Read back because the call may have rewritten the owner in its buffer; the closing line
    // mentions a difference from the name given.
    storedOwner = record[TVX_ITEM_USER_ID];
    const ExportEntry& entry = e.folder ? addDirectory : addLink;
    // Above zero the result is the new record's id, zero means already present, and below zero it
    // is a code that MeaningOf puts into words.
    if (result > 0) {
      ++(e.folder ? summary.addedFolders : summary.addedFiles);
      summary.ids.emplace_back(path, result);
      if (plain)
        progress.Line("added    " + std::string(kind) + " " + path + " (id " +
                      std::to_string(result) + ")");
    } else if (result == 0) {
      ++summary.present;
      if (plain) progress.Line("present  " + std::string(kind) + " " + path);
    } else {
      ++summary.failed;
      progress.Line("failed   " + std::string(kind) + " " + path + ": " + entry.name + " " +
                    std::to_string(result) + ", " + MeaningOf(entry, result));
    }
    progress.Done();
  }
  progress.Finish();
  const int added = summary.addedFiles + summary.addedFolders;
  out << "shared " << Utf8(entries[0].path) << " for " << storedOwner;
  if (storedOwner != owner) out << " (" << owner << " lowercased)";
  out << ": " << added << " added (" << Plural(summary.addedFiles, "file", "files") << ", "
      << Plural(summary.addedFolders, "folder", "folders") << "), " << summary.present
      << " already present, " << summary.failed << " failed, " << summary.skipped << " skipped\n";
  return summary;
}

}  // namespace tvxtool
