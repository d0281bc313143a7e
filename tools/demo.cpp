/*
 * Plays a fixed tour: it settles whether the target database and the sample folder beside it may
 * be reused, then builds both and calls exports on them. RunDemo does these checks before it
 * deletes or writes anything. From there Tour numbers the steps, echoes each call as a command
 * line and presents its outcome. Ids returned by earlier steps are turned into text and passed to
 * later ones, so the steps cannot be reordered freely. A failed step leaves as an exception, and
 * what earlier steps finished stays on disk.
 */
#include "demo.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "call.h"
#include "database.h"
#include "engine.h"
#include "errors.h"
#include "platform.h"
#include "present.h"
#include "share.h"
#include "tolvexstore.h"

namespace tvxtool {
namespace {

namespace fs = std::filesystem;

// The owner as the client passes it: the library stores it lowercased.
constexpr const char kOwner[] = "Alice";

// Every file the tour makes holds this property, made with its tables; only
// such a file may --force replace.
constexpr const char kMarkName[] = "tolvexstore.demo";
// InitDatabase runs this inside the schema's transaction, so the tables and the mark are committed
// together or not at all. The name is spelled out again in the SQL and must stay equal to
// kMarkName, or MadeByDemo would not recognise the tour's own files. A schema without
// AppProperties makes the init fail.
constexpr const char kMark[] =
    "INSERT INTO AppProperties (Name, Value) VALUES ('tolvexstore.demo', "
    "'made by tolvexstore demo, which may replace it')";

// Opened read-only, so asking changes nothing. A file that is no database, or one without the
// table, makes Column fail and counts as not made by demo. Only the row's presence matters, not
// its value.
bool MadeByDemo(const std::string& dbPath) {
  std::string error;
  std::vector<std::string> values;
  const Db db = Open(dbPath, SQLITE_OPEN_READONLY, &error);
  return db &&
         Column(db.get(), "SELECT Value FROM AppProperties WHERE Name = ?1", &values, &error,
                {kMarkName}) &&
         !values.empty();
}

// The contacts below are initialised by position and all fields have the same type, so reordering
// them here would swap values without a compile error.
struct Contact {
  const char* userId;
  const char* name;
  const char* email;
  const char* guid;
  const char* privateIp;
  const char* publicIp;
  const char* device;
};

const Contact kBob{"Bob",          "Bob Baker",   "bob@example.org", "5f0c2a8e-bob-laptop",
                   "192.168.1.20", "203.0.113.7", "Bob's laptop"};
const Contact kCarol{"Carol",     "Carol Chen",    "carol@example.org", "9d41b7c3-carol-phone",
                     "10.0.0.12", "198.51.100.23", "Carol's phone"};

// Makes the echoed command one that can be pasted into a POSIX shell. An empty argument becomes ''
// so that it still counts as one.
std::string Quoted(const std::string& arg) {
  if (!arg.empty() && arg.find_first_of(" '\"$\\;&|<>*?()") == std::string::npos) return arg;
  std::string q = "'";
  // A single quote cannot be escaped inside single quotes, so the text is closed, an escaped quote
  // added and the text reopened: Bob's laptop becomes 'Bob'\''s laptop'.
  for (char c : arg) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

class Tour {
 public:
  Tour(std::string db, const DemoOptions& options, std::ostream& out)
      : db_(std::move(db)), options_(options), out_(out) {}

  void Step(const std::string& title) { out_ << "\n== " << ++step_ << ". " << title << '\n'; }

  // Calls the export as `tolvexstore call` would, and shows the same.
  CallOutcome Call(const std::string& name, const std::vector<std::string>& args) {
    out_ << "$ tolvexstore call " << name;
    for (const std::string& a : args) out_ << ' ' << Quoted(a);
    out_ << '\n';
    CallOutcome outcome = CallExport(name, args, options_.trace);
    Present(outcome, PresentOptions{}, out_);
    return outcome;
  }

  // Ids must be positive for the tour to go on.
  int Id(const std::string& name, const std::vector<std::string>& args) {
    // Call has already printed the outcome by the time the id is tested, so the reader sees the
    // failing answer before the tour stops.
    const int id = Call(name, args).result;
    if (id <= 0) {
      throw ToolError(kProblems, "the tour stops: " + name + " answered " + std::to_string(id));
    }
    return id;
  }

  const std::string& db() const { return db_; }
  std::ostream& out() { return out_; }

 private:
  std::string db_;
  // Options and stream are held by reference and must outlive the tour; the path is the tour's own
  // copy.
  const DemoOptions& options_;
  std::ostream& out_;
  int step_ = 0;
};

std::vector<std::string> ContactRecord(const Contact& c) {
  // Sized to the full field count, so the fields not set below go out as empty strings and each
  // value keeps its index.
  std::vector<std::string> r(TVX_CONTACT_FIELDS);  // no TWS record id, no public key
  r[TVX_CONTACT_OWNER_USER_ID] = kOwner;
  r[TVX_CONTACT_DISPLAY_NAME] = c.name;
  r[TVX_CONTACT_USER_ID] = c.userId;
  r[TVX_CONTACT_EMAIL_ADDRESS] = c.email;
  r[TVX_CONTACT_BLOCK_NOTIFICATION] = "0";
  r[TVX_CONTACT_STATUS] = "online";
  r[TVX_CONTACT_DEVICE_GUID] = c.guid;
  r[TVX_CONTACT_PUBLIC_IP] = c.publicIp;
  r[TVX_CONTACT_PORT] = "4862";
  r[TVX_CONTACT_NET_MANAGER_IP] = "203.0.113.1";
  r[TVX_CONTACT_NET_MANAGER_PORT] = "4863";
  r[TVX_CONTACT_LAST_VISIT] = "2024-05-01T09:30:00Z";
  r[TVX_CONTACT_IS_REGISTERED] = "1";
  r[TVX_CONTACT_IS_ONLINE] = "1";
  r[TVX_CONTACT_PRIVATE_IP] = c.privateIp;
  r[TVX_CONTACT_DEVICE_NAME] = c.device;
  return r;
}

// The sample folder the tour makes beside the database and shares.
struct SampleFile {
  const char* path;  // within the folder, '/' between names
  const char* content;
};
// IsSampleFolder compares these bytes with what is on disk. Changing a name or a text here makes
// the folders of earlier tours count as foreign, and demo then refuses them.
constexpr SampleFile kSampleFiles[] = {
    {"notes.txt", "Things to bring: tent, stove, maps.\n"},
    {"plan.md", "# Weekend\n\nSaturday: hike. Sunday: lake.\n"},
    {"photos/lake.jpg", "\xff\xd8\xff\xe0 not really a photo"},
};

// For trip.db this is the absolute path of trip.db.files. It is normalised because IdOf later
// compares paths as text.
fs::path FolderOf(const std::string& dbPath) {
  return fs::absolute(Path(dbPath + ".files")).lexically_normal();
}

// A file that cannot be opened reads as empty, which matches no sample, since none of them is
// empty.
std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Whether the folder holds nothing but what an earlier tour wrote there:
// only then may the tour write into it and share all of it.
bool IsSampleFolder(const fs::path& folder) {
  std::error_code ec;
  // An error while opening or advancing turns the iterator into the end, so the loop stops as if
  // it were done; the return after it tells the two apart. An empty folder passes.
  for (fs::recursive_directory_iterator it(folder, ec), end; it != end; it.increment(ec)) {
    if (ec) return false;
    const std::string name = Utf8(it->path().lexically_relative(folder));
    // is_directory follows links, so without the symlink test a link named photos could lead the
    // tour to write into some other folder.
    if (it->is_directory(ec) && !it->is_symlink(ec) && name == "photos") continue;
    bool ours = false;
    for (const SampleFile& f : kSampleFiles) {
      ours = ours || (Path(f.path).make_preferred() == Path(name) && it->is_regular_file(ec) &&
                      !it->is_symlink(ec) && ReadAll(it->path()) == f.content);
    }
    // One extra or edited file is enough to say no, as sharing the folder would take that file
    // along.
    if (!ours) return false;
  }
  return !ec;
}

fs::path MakeFolder(const std::string& dbPath) {
  fs::path folder = FolderOf(dbPath);
  // Creates the folder and photos in one go and accepts them when they exist. This overload
  // reports failure by throwing filesystem_error, not ToolError.
  fs::create_directories(folder / "photos");
  for (const SampleFile& f : kSampleFiles) {
    const fs::path path = folder / Path(f.path).make_preferred();
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << f.content;
    if (!out) throw ToolError(kProblems, "cannot write " + Utf8(path));
  }
  return folder;
}

// A sample that ShareFolder did not record stops the tour here, before a later call could be given
// a wrong id.
int IdOf(const ShareSummary& s, const fs::path& path) {
  for (const auto& [p, id] : s.ids) {
    if (p == Utf8(path)) return id;
  }
  throw ToolError(kProblems, "the tour stops: " + Utf8(path) + " was not added");
}

}  // namespace

void RunDemo(const std::string& dbPath, const DemoOptions& options, std::ostream& out) {
  std::error_code ec;
  // Tested before the database and regardless of --force, which covers the database file alone.
  if (fs::exists(FolderOf(dbPath), ec) && !IsSampleFolder(FolderOf(dbPath))) {
    throw ToolError(kRefused, Utf8(FolderOf(dbPath)) +
                                  " holds files demo did not make; demo makes its sample "
                                  "folder there: name a new file");
  }
  // An existing empty file goes through, as InitDatabase accepts one. When the size cannot be
  // read, file_size returns its largest value, so the file is treated as not empty.
  if (fs::exists(Path(dbPath), ec) && fs::file_size(Path(dbPath), ec) > 0) {
    if (!options.force) {
      throw ToolError(kRefused, dbPath +
                                    " exists and is not empty; pass --force to replace it, "
                                    "or name a new file");
    }
    if (!MadeByDemo(dbPath)) {
      throw ToolError(kRefused, dbPath +
                                    " is not a database that demo made (its AppProperties "
                                    "have no " +
                                    kMarkName + "); --force replaces only those: name a new file");
    }
    // The -wal and -shm files belong to the old database and must not be left for the new one to
    // pick up. Errors are ignored: if the old file is still there, InitDatabase refuses it.
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(Path(dbPath + suffix), ec);
  }
  Tour tour(dbPath, options, out);
  const std::string& db = tour.db();

  tour.Step("Make the database from the reference schema");
  InitDatabase(db, LoadSchema(options.schema), out, kMark);
  // Made with Call rather than Id, so the answer is shown but does not stop the tour.
  tour.Call("VerifyLocalDBSchema", {db});

  tour.Step("Share a folder: files with AddLink, folders with AddDirectory");
  const fs::path folder = MakeFolder(db);
  // Echoed by hand, since share is a command of the tool and not an export that Call could run.
  out << "$ tolvexstore share " << Quoted(db) << ' ' << kOwner << ' ' << Quoted(Utf8(folder))
      << '\n';
  ShareOptions share;
  share.trace = options.trace;
  share.progress = false;
  const ShareSummary shared = ShareFolder(db, kOwner, Utf8(folder), share, out);
  const std::string notes = std::to_string(IdOf(shared, folder / "notes.txt"));
  const std::string photo = std::to_string(IdOf(shared, folder / "photos" / "lake.jpg"));
  tour.Call("GetFileNumber", {kOwner, db});

  tour.Step("Add two contacts, each with the device that reaches them");
  std::vector<std::string> record = ContactRecord(kBob);
  // AddContact takes the database path first, so the field at index i of the record becomes
  // argument i + 1.
  record.insert(record.begin(), db);
  const std::string bob = std::to_string(tour.Id("AddContact", record));
  record = ContactRecord(kCarol);
  record.insert(record.begin(), db);
  const std::string carol = std::to_string(tour.Id("AddContact", record));

  tour.Step("A group with Bob and the notes in it; the photo shared with Carol");
  // AddGroup takes the database path first, while the calls after it take it last.
  const std::string friends = std::to_string(tour.Id("AddGroup", {db, kOwner, "Hiking friends"}));
  tour.Id("AddContactToGroup", {kOwner, bob, friends, db});
  tour.Id("AddItemToGroup", {kOwner, notes, friends, db});
  tour.Id("AddItemToContact", {kOwner, photo, carol, db});
  tour.Call("ListContactsInGroup", {kOwner, friends, db});
  tour.Call("ListItems", {kOwner, carol, "3", db});

  tour.Step("The first page of Alice's items, as Bob's client asks for it");
  // This call and the next name Bob by his user id, not by the number in bob that the group calls
  // take.
  tour.Call("GetListForContact", {"root", kOwner, kBob.userId, "", "1", "10", db});

  tour.Step("Bob with the device his client connects through");
  tour.Call("GetSingleContactUser", {kOwner, kBob.userId, kBob.guid, db});

  out << "\nThe tour's database is " << db << "; try: tolvexstore call --list\n";
}

}  // namespace tvxtool
