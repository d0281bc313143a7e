/*
 * Builds a small database folder, hands out named calls that drive the library's exports against
 * it, and records the statement texts prepared while a function runs. The constructor lays down
 * the rows, file and folder that the closures from Steps rely on. Those closures hold this and a
 * pointer into db_, so the script must stay alive and in place while they are in use. Their
 * writable arguments live in the script's deques and last as long as it does. RecordPrepared is
 * independent of the script: it points a mutex-guarded global at its own set while the library's
 * prepare observer is installed.
 */
#include "export_script.h"

#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace tvx_statements {
namespace {

// Runs sql on a connection of its own, closed again before return, so no lock or open handle is
// left for the exports that use the file next.
void Exec(const std::string& path, const std::string& sql) {
  sqlite3* raw = nullptr;
  const int opened = sqlite3_open(path.c_str(), &raw);
  // sqlite3_open can hand back a handle even when it fails, so the handle is owned before the
  // result is looked at.
  const std::unique_ptr<sqlite3, int (*)(sqlite3*)> db(raw, sqlite3_close);
  char* error = nullptr;
  if (opened != SQLITE_OK ||
      sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    // Only sqlite3_exec fills error; after a failed open it is still null and the text comes from
    // the connection. It is copied before sqlite3_free releases it.
    const std::string message = error != nullptr ? error : sqlite3_errmsg(raw);
    sqlite3_free(error);
    throw std::runtime_error(path + ": " + message);
  }
}

std::mutex g_mutex;
// Not owned: points to the set of the running RecordPrepared, and is null between recordings. Read
// and written under g_mutex.
std::set<Prepared>* g_recorded = nullptr;

// Called for each prepared statement while the observer is installed. The set keeps one entry for
// a repeated text, but two when the same text comes with two different plans.
void RecordStatement(const char* sql, tvx::Plan plan) {
  const std::lock_guard<std::mutex> lock(g_mutex);
  if (g_recorded != nullptr) g_recorded->insert({sql, plan});
}

}  // namespace

// The parameter dir is moved from at once, so everything below, the error text included, goes by
// dir_.
ExportScript::ExportScript(std::string dir, const std::string& schemaSql) : dir_(std::move(dir)) {
  db_ = Path("script.db");
  Exec(db_, schemaSql);
  // The steps name these rows by value: items 1 and 2, hash h1, link set 5 with hash ls5, group 1,
  // owner alice. Change an id here and the step that passes it no longer finds its row.
  Exec(db_,
       "INSERT INTO Items (ID, TUserID, Security, LocalPath, FileHash, DisplayName,"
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
  Exec(Path("tolvex1.dat"), schemaSql);  // the file of Test, in the directory it runs in
  // The temporary stream closes at the end of this statement, so the byte is written before the
  // check below.
  std::ofstream(Path("file.txt"), std::ios::binary) << "x";
  std::filesystem::create_directory(Path("folder"));
  // A stream that cannot open its file does not throw, so success is read from the disk instead.
  if (!std::filesystem::is_regular_file(Path("file.txt")) ||
      !std::filesystem::is_directory(Path("folder"))) {
    throw std::runtime_error("cannot make the script's file and folder in " + dir_);
  }
}

std::string ExportScript::Path(const std::string& name) const {
#ifdef _WIN32
  return dir_ + "\\" + name;
#else
  return dir_ + "/" + name;
#endif
}

// Order matters when a step is added: the contact changes and reads follow AddContact, and the
// three deletes come after the calls that use contact 1, group 1 and the items.
std::vector<Step> ExportScript::Steps() {
  const char* db = db_.c_str();
  return {
      {"VerifyLocalDBSchema", [=] { VerifyLocalDBSchema(db); }},
      {"Test",
       [this] {
         // Its file lives in the current directory.
         const std::filesystem::path here = std::filesystem::current_path();
         // The current directory belongs to the whole process. It is switched back after the call,
         // since a relative dir_ would otherwise make db point elsewhere in the later steps.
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
      {"AddLink",
       [=] {
         // One link to a file and one to a folder, the two kinds of path the constructor made.
         AddLink(db, Item("h4", Path("file.txt")));
         AddLink(db, Item("h5", Path("folder")));
       }},
      {"ModifyLink", [=] { ModifyLink(1, db, Item("h1", "/a")); }},
      {"GetThumbNail", [=] { GetThumbNail(Out(), "h1", db, 0); }},
      {"SetThumbNail", [=] { SetThumbNail(db, 1, "img", 3); }},
      {"GetFileNumber", [=] { GetFileNumber(User("alice"), db); }},
      {"GetDirectoryNumber", [=] { GetDirectoryNumber(User("alice"), db); }},
      {"ListItems",
       [=] {
         // One call for each mode from 0 to 5, six in all.
         for (int mode = 0; mode <= 5; ++mode) ListItems(Out(), User("alice"), 1, mode, db, 0);
       }},
      {"AddGroup",
       [=] {
         AddGroup(db, Record({"alice", "work"}));
       }},
      {"RenameGroup", [=] { RenameGroup(1, "family", db); }},
      {"IsGroupNameAvailable", [=] { IsGroupNameAvailable("alice", "family", db); }},
      {"GetGroupsByOwner", [=] { GetGroupsByOwner(Out(), User("alice"), db, 0); }},
      {"AddContactToGroup", [=] { AddContactToGroup(User("alice"), 1, 1, db); }},
      {"RemoveContactFromGroup", [=] { RemoveContactFromGroup(User("alice"), 1, 1, db); }},
      {"AddItemToGroup", [=] { AddItemToGroup(User("alice"), 1, 1, db); }},
      {"RemoveItemFromGroup", [=] { RemoveItemFromGroup(User("alice"), 1, 1, db); }},
      {"AddItemToContact", [=] { AddItemToContact(User("alice"), 1, 1, db); }},
      {"RemoveItemFromContact", [=] { RemoveItemFromContact(User("alice"), 1, 1, db); }},
      {"AddContact",
       [=] {
         // A new device and contact, then the same again (the updates),
         // then a contact without a device.
         for (int k = 0; k < 2; ++k) AddContact(db, Contact("bob", "guid-1"));
         AddContact(db, Contact("carol", "(null)"));
       }},
      {"ModifyContact", [=] { ModifyContact(1, db, Contact("bob", "guid-2")); }},
      {"ModifyContactUser",
       [=] { ModifyContactUser(User("alice"), User("bob"), db, Contact("bob", "guid-3")); }},
      {"ListContacts",
       [=] {
         ListContacts(Out(), User("alice"), db, 0);
         ListContacts(Out(), User(""), db, 0);
       }},
      {"ListContactsInGroup", [=] { ListContactsInGroup(Out(), User("alice"), 1, db, 0); }},
      {"ListContactsInNoGroup", [=] { ListContactsInNoGroup(Out(), User("alice"), db, 0); }},
      {"GetRecsUser", [=] { GetRecsUser(Out(), "alice", db, 0); }},
      {"GetContactStatus", [=] { GetContactStatus(Out(), User("alice"), User("bob"), db, 0); }},
      {"GetContactStatusEmail",
       [=] { GetContactStatusEmail(Out(), User("alice"), "bob@example.org", db); }},
      {"GetSingleContactEmail",
       [=] {
         // With a device GUID and with the text that stands for no device, so both forms of the
         // query are prepared.
         for (const char* guid : {"guid-1", "(null)"}) {
           GetSingleContactEmail(Out(), User("alice"), "bob@example.org", guid, db, 0);
         }
       }},
      {"GetSingleContactUser",
       [=] {
         for (const char* guid : {"guid-1", "(null)"}) {
           GetSingleContactUser(Out(), User("alice"), User("bob"), guid, db, 0);
         }
       }},
      {"GetSingleContactGroup",
       [=] {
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
void ExportScript::Listings(decltype(&GetListForContact) listing, const char* db) {
  // Two owners, two fragments and two limits make eight calls of the listing passed in.
  for (const char* owner : {"alice", ""}) {
    for (const char* fragment : {"", "DisplayName DESC, ID"}) {
      for (int limit : {20, -1}) {
        listing(Out(), "root", User(owner), User("bob"), fragment, 1, limit, db, 0);
      }
    }
  }
}

// The hash goes in twice, at positions 3 and 6 counted from 0. Items made here differ only in hash
// and path.
char** ExportScript::Item(const char* hash, const std::string& path) {
  return Record({"alice", "0", path, hash, "name", "0", hash, "t", "t", "1", "c", "", "0"});
}

// A contact of alice's in the order of the contact record; "(null)" as the
// GUID stores no device.
char** ExportScript::Contact(const char* user, const char* guid) {
  const std::string u = user;
  return Record({"alice", "Name 1", u, "tws-1", u + "@example.org", "0", "status 1", "key-1", guid,
                 "203.0.113.1", "401", "198.51.100.1", "501", "2024-01-01", "1", "0", "10.0.0.1",
                 "laptop 1"});
}

// Turns values into the array of writable C strings the exports take. AddContact, for one,
// lowercases user ids in place, so literals would not do. Adding at the end of a deque leaves its
// other elements where they are, so arrays returned earlier stay valid.
char** ExportScript::Record(std::vector<std::string> values) {
  auto& [strings, pointers] = records_.emplace_back(std::move(values), std::vector<char*>());
  // Taken from the stored strings, since values has been moved from by now.
  for (std::string& s : strings) pointers.push_back(s.data());
  return pointers.data();
}

std::set<Prepared> RecordPrepared(const std::function<void()>& fn) {
  // Ends the recording however fn returns.
  class Recording {
   public:
    // The target is set before the observer, so the first statement reported already finds it.
    explicit Recording(std::set<Prepared>* into) {
      const std::lock_guard<std::mutex> lock(g_mutex);
      g_recorded = into;
      tvx::SetPrepareObserver(&RecordStatement);
    }
    // The reverse order: a report still under way when the observer goes either finishes under the
    // lock or finds null, and never touches a set that is gone.
    ~Recording() {
      tvx::SetPrepareObserver(nullptr);
      const std::lock_guard<std::mutex> lock(g_mutex);
      g_recorded = nullptr;
    }
    Recording(const Recording&) = delete;
    Recording& operator=(const Recording&) = delete;
  };
  std::set<Prepared> seen;
  {
    // The inner block ends the recording before seen is returned. If fn throws, the destructor
    // still clears the pointer to this local set.
    const Recording recording(&seen);
    fn();
  }
  return seen;
}

}  // namespace tvx_statements
