// The built shared library, loaded the way a host loads it: by path, with
// every export looked up by its plain name and called through its C type.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#ifdef _WIN32
#  include <windows.h>
#endif

#include "item_record.h"
#include "support/notice_handler.h"
#include "support/shared_library.h"
#include "support/size_query_scenarios.h"
#include "support/store_test.h"
#include "tolvexstore.h"

namespace tvx_test {
namespace {

std::vector<std::string> ExportNames() { return ReadExportList(TVX_EXPORTS_LIST); }

class SharedLibraryTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    ASSERT_TRUE(library_.loaded()) << TVX_SHARED_LIBRARY << ": " << library_.error();
  }
  template <typename F>
  F* Fn(const char* name) {
    void* p = library_.Symbol(name);
    EXPECT_NE(p, nullptr) << name;
    return reinterpret_cast<F*>(p);
  }
  SharedLibrary library_{TVX_SHARED_LIBRARY};
};

TEST_F(SharedLibraryTest, EveryListedNameResolves) {
  const auto names = ExportNames();
  ASSERT_FALSE(names.empty());
  for (const auto& name : names) EXPECT_NE(library_.Symbol(name.c_str()), nullptr) << name;
  // Internal names, and the decorated forms a wrong convention would give.
  std::vector<std::string> hidden = {"QueryToText", "_QueryToText", "_GetMimeTypes",
                                     "GetMimeTypes@12", "_GetMimeTypes@12"};
#ifdef _WIN32
  hidden.push_back("sqlite3_open");  // the engine is linked into the DLL
#endif
  for (const auto& name : hidden) {
    EXPECT_EQ(library_.Symbol(name.c_str()), nullptr) << name << " must stay hidden";
  }
}

TEST_F(SharedLibraryTest, SizeQueryRoundTrip) {
  auto set = Fn<decltype(SetPropertyValue)>("SetPropertyValue");
  auto mimes = Fn<decltype(GetMimeTypes)>("GetMimeTypes");
  Exec("INSERT INTO MimeTypes VALUES ('bin', '" + std::string(12000, 'b') + "')");
  std::vector<char> small(TVX_OUTPUT_LIMIT, '#');
  int needed = 0;
  auto c = Capture([&] { needed = mimes(small.data(), db_.c_str(), 0); });
  EXPECT_EQ(c.out, "GetMimeTypes\n" + kStmtLines + kDbLines);
  ASSERT_EQ(needed, 4 + 3 + 1 + 12000);
  std::vector<char> big(static_cast<std::size_t>(needed) + 1);
  EXPECT_EQ(mimes(big.data(), db_.c_str(), 1), 0);
  EXPECT_EQ(std::string(big.data()), "2" HS "1" HS "bin" FS + std::string(12000, 'b'));
  EXPECT_EQ(set("k", "v", db_.c_str()), 1);
}

// The second call of the size query, as a host makes it: a buffer of
// exactly the length answered, with guard bytes behind it. The answer is
// the whole text, or the new length with the buffer emptied; nothing is
// ever written past the buffer.
struct SecondCall {
  int result = 0;
  std::string text;
  bool guardIntact = true;
};
template <typename Call>
SecondCall AskAgain(int answered, Call&& call) {
  constexpr std::size_t kGuard = 64;
  std::vector<char> buffer(static_cast<std::size_t>(answered) + 1 + kGuard, '#');
  SecondCall second;
  second.result = call(buffer.data());
  second.text.assign(buffer.data(), strnlen(buffer.data(), buffer.size()));
  for (std::size_t k = static_cast<std::size_t>(answered) + 1; k < buffer.size(); ++k) {
    if (buffer[k] != '#') second.guardIntact = false;
  }
  return second;
}

// Result text whose row count matches its rows and their fields.
bool CompleteResultText(const std::string& text) {
  const std::size_t first = text.find('\x1c');
  const std::size_t second = text.find('\x1c', first + 1);
  if (first == std::string::npos || second == std::string::npos) return false;
  const int columns = std::atoi(text.substr(0, first).c_str());
  const int rows = std::atoi(text.substr(first + 1, second - first - 1).c_str());
  const std::string body = text.substr(second + 1);
  const long separators = std::count(body.begin(), body.end(), '\x1d');
  const long fields = std::count(body.begin(), body.end(), '\x1e');
  return rows > 0 && separators == rows - 1 && fields == static_cast<long>(rows) * (columns - 1);
}

TEST_F(SharedLibraryTest, SizeQueryWhileAnotherThreadAdds) {
  auto list = Fn<decltype(ListItems)>("ListItems");
  auto add = Fn<decltype(AddDirectory)>("AddDirectory");
  // Long enough from the start that every listing takes the size query.
  for (int k = 0; k < 60; ++k) {
    Exec("INSERT INTO Items (TUserID, FileHash, DisplayName) VALUES ('alice', 'seed" +
         std::to_string(k) + "', '" + std::string(200, 'n') + "')");
  }
  constexpr int kAdded = 150;
  std::atomic<bool> adding{true};
  int rounds = 0;
  int grew = 0;
  std::vector<std::string> faults;
  Capture([&] {
    std::thread writer([&] {
      for (int k = 0; k < kAdded; ++k) {
        ItemRecord item = Item("alice", "added" + std::to_string(k));
        item.values[4] = std::string(300, 'd');
        add(db_.c_str(), item.get());
        // Room for the reader between two writes: the engine's lock
        // serialises the calls, and a writer that never pauses starves it.
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
      }
      adding = false;
    });
    while (adding || rounds == 0) {
      ++rounds;
      std::vector<char> first(TVX_OUTPUT_LIMIT);
      char owner[] = "alice";
      int answered = list(first.data(), owner, 0, 1, db_.c_str(), 0);
      if (answered <= 0) {
        faults.push_back("flag 0 answered " + std::to_string(answered));
        break;
      }
      for (int attempt = 0; attempt < 100; ++attempt) {
        const SecondCall again = AskAgain(
            answered, [&](char* buffer) { return list(buffer, owner, 0, 1, db_.c_str(), 1); });
        if (!again.guardIntact) faults.push_back("written past the buffer");
        if (again.result == 0) {
          if (!CompleteResultText(again.text)) faults.push_back("incomplete text");
          break;
        }
        if (again.result <= answered || !again.text.empty()) {
          faults.push_back("flag 1 answered " + std::to_string(again.result) + " after " +
                           std::to_string(answered) + " with " + std::to_string(again.text.size()) +
                           " bytes");
          break;
        }
        ++grew;
        answered = again.result;
      }
    }
    writer.join();
  });
  EXPECT_TRUE(faults.empty()) << faults.size() << " faults, the first: " << faults[0];
  EXPECT_EQ(Select("SELECT COUNT(*) FROM Items")[0][0], std::to_string(60 + kAdded));
  RecordProperty("rounds", rounds);
  RecordProperty("grew", grew);
}

// A text that differs from one call to the next, in one thread: a view of
// random length in place of the MIME types.
TEST_F(SharedLibraryTest, SizeQueryOfATextThatChangesEveryCall) {
  auto mimes = Fn<decltype(GetMimeTypes)>("GetMimeTypes");
  Exec(
      "DROP TABLE MimeTypes; CREATE VIEW MimeTypes AS SELECT 'bin' AS FileType, "
      "substr(hex(randomblob(10000)), 1, 10000 + abs(random() % 10000)) AS MimeType");
  int copied = 0;
  int longer = 0;
  Capture([&] {
    for (int round = 0; round < 60; ++round) {
      std::vector<char> first(TVX_OUTPUT_LIMIT, '#');
      const int answered = mimes(first.data(), db_.c_str(), 0);
      ASSERT_GE(answered, TVX_OUTPUT_LIMIT);
      const SecondCall again =
          AskAgain(answered, [&](char* buffer) { return mimes(buffer, db_.c_str(), 1); });
      ASSERT_TRUE(again.guardIntact) << "written past " << answered + 1 << " bytes";
      if (again.result == 0) {
        ++copied;
        EXPECT_TRUE(CompleteResultText(again.text));
        EXPECT_LE(again.text.size(), static_cast<std::size_t>(answered));
      } else {
        ++longer;
        EXPECT_GT(again.result, answered);
        EXPECT_EQ(again.text, "");
        // The new length is what the next second call may rely on.
        const SecondCall third =
            AskAgain(again.result, [&](char* buffer) { return mimes(buffer, db_.c_str(), 1); });
        EXPECT_TRUE(third.guardIntact);
        EXPECT_TRUE(third.result == 0 || third.result > again.result);
      }
    }
  });
  // Each round goes either way with about even odds.
  EXPECT_GT(copied, 0);
  EXPECT_GT(longer, 0);
}

SizeQueryExports LoadedExports(SharedLibrary& library) {
  return {reinterpret_cast<decltype(&ListContacts)>(library.Symbol("ListContacts")),
          reinterpret_cast<decltype(&GetContactStatus)>(library.Symbol("GetContactStatus")),
          reinterpret_cast<decltype(&GetStyleSheet)>(library.Symbol("GetStyleSheet"))};
}

TEST_F(SharedLibraryTest, SizeQueryOfTwoCallersOnOneThread) {
  Capture([&] { TwoCallersOnOneThread(LoadedExports(library_), db_); });
}

TEST_F(SharedLibraryTest, SizeQueryAfterAnAnswerThatFitted) {
  Capture([&] { FlagOneAfterAnAnswerThatFitted(LoadedExports(library_), db_); });
}

#ifdef _WIN32
// The host's code, run on the calling thread while a call is under way, as
// a notice's message loop runs it. No reader shows a notice on a sound file,
// so the library's first trace line (its fwrite, by its import table) is
// where it runs here.
using Fwrite = std::size_t(__cdecl*)(const void*, std::size_t, std::size_t, FILE*);
Fwrite g_fwrite = nullptr;
std::function<void()> g_inside;

std::size_t __cdecl WriteThenRunInside(const void* data, std::size_t size, std::size_t count,
                                       FILE* stream) {
  const std::size_t written = g_fwrite(data, size, count, stream);
  std::function<void()> inside = std::move(g_inside);
  g_inside = nullptr;
  if (inside) inside();
  return written;
}

TEST_F(SharedLibraryTest, SizeQueryPairFromTheHostInsideAFlagOneCall) {
  g_fwrite = reinterpret_cast<Fwrite>(ReplaceImport(library_.handle(), "msvcrt.dll", "fwrite",
                                                    reinterpret_cast<void*>(&WriteThenRunInside)));
  ASSERT_NE(g_fwrite, nullptr) << "the library does not import fwrite";
  Capture([&] {
    PairInsideAFlagOneCall(LoadedExports(library_), db_,
                           [](std::function<void()> inside) { g_inside = std::move(inside); });
  });
  g_inside = nullptr;
  ReplaceImport(library_.handle(), "msvcrt.dll", "fwrite", reinterpret_cast<void*>(g_fwrite));
}
#endif

// A failing insert of AddGroup shows both kinds of notice.
const char kGroupInsert[] = "INSERT INTO Groups (TUserID, GroupName) VALUES (?1, ?2)";

// What the notice handler of the test saw, and a call back into the library
// from inside it.
struct HandlerRun {
  std::vector<HandledNotice> notices;
  std::vector<std::thread::id> threads;
  decltype(&GetPropertyValue) get = nullptr;
  std::string db;
  std::vector<std::string> readInside;
};

void TOLVEXSTORE_CALLBACK HandleAndCallBack(int kind, const char* title, const char* text,
                                            void* context) {
  auto* run = static_cast<HandlerRun*>(context);
  run->notices.push_back({kind, title, text});
  run->threads.push_back(std::this_thread::get_id());
  std::vector<char> value(TVX_SHORT_OUTPUT_LIMIT, '#');
  run->get(value.data(), "inside", run->db.c_str());
  run->readInside.emplace_back(value.data());
}

// A host's handler takes the exports' notices in place of the message box
// (of standard error elsewhere): each kind with its exact text, the path in
// UTF-8, on the thread that made the call, which may call the library
// again; the null handler restores the default. (The busy time-out's notice
// has no way in through an export: the platform test covers its kind.)
TEST_F(SharedLibraryTest, NoticeHandlerTakesTheExportsNotices) {
  auto setHandler = Fn<decltype(SetNoticeHandler)>("SetNoticeHandler");
  auto add = Fn<decltype(AddGroup)>("AddGroup");
  auto set = Fn<decltype(SetPropertyValue)>("SetPropertyValue");
  const std::string bare = DatabaseFrom("CREATE TABLE Other (X)", "bare.db");
#ifdef _WIN32
  const std::string missing = Path("caf\xe9") + "\\x.db";  // code page 1252
  const std::string missingInUtf8 = Path("caf\xc3\xa9") + "\\x.db";
  MessageBoxRecorder boxes(library_.handle());
  ASSERT_TRUE(boxes.installed());
#else
  const std::string missing = Path("caf\xe9") + "/x.db";
  const std::string missingInUtf8 = missing;
#endif
  ASSERT_EQ(set("inside", "read", db_.c_str()), 1);
  char owner[] = "alice";
  char name[] = "friends";
  char* group[] = {owner, name};
  HandlerRun run;
  run.get = Fn<decltype(GetPropertyValue)>("GetPropertyValue");
  run.db = db_;
  int failedInsert = -1, failedOpen = -1;
  setHandler(&HandleAndCallBack, &run);
  const std::string err = CaptureStream(stderr, [&] {
    Capture([&] {
      failedInsert = add(bare.c_str(), group);
      failedOpen = add(missing.c_str(), group);
    });
  });
  setHandler(nullptr, nullptr);
  EXPECT_EQ(failedInsert, 0);
  EXPECT_EQ(failedOpen, 0);
  const std::string exe = HostExecutableUtf8();
  EXPECT_EQ(
      run.notices,
      (std::vector<HandledNotice>{
          {TVX_NOTICE_STATEMENT, "CSqlStatement::Execute ",
           std::string("SQLITE_MISUSE CSqlStatement::Execute  SQL: ") + kGroupInsert},
          {TVX_NOTICE_STATEMENT_FAILED, exe,
           std::string("Could not add record. SQL Was: ") + kGroupInsert +
               " Last Error Was: no such table: Groups"},
          {TVX_NOTICE_OPEN_FAILED, exe,
           "Could not open " + missingInUtf8 + " Last Error Was: unable to open database file"},
      }));
  EXPECT_EQ(run.threads, std::vector<std::thread::id>(3, std::this_thread::get_id()));
  EXPECT_EQ(run.readInside, std::vector<std::string>(3, "read"));
  EXPECT_EQ(err, "");
#ifdef _WIN32
  EXPECT_TRUE(boxes.calls().empty());
#endif

  // The default again.
  const std::string after =
      CaptureStream(stderr, [&] { Capture([&] { add(bare.c_str(), group); }); });
  EXPECT_EQ(run.notices.size(), 3u);
#ifdef _WIN32
  EXPECT_EQ(after, "");
  EXPECT_EQ(boxes.calls().size(), 2u);
#else
  EXPECT_EQ(std::count(after.begin(), after.end(), '\n'), 2) << after;
#endif
}

#ifdef _WIN32
// The library's own notices are message boxes; the test stands in for
// MessageBoxA in the library's import table, so nothing waits for a click.
TEST_F(SharedLibraryTest, NoticesAreMessageBoxes) {
  auto add = Fn<decltype(AddGroup)>("AddGroup");
  const std::string bare = DatabaseFrom("CREATE TABLE Other (X)", "bare.db");
  char owner[] = "alice";
  char name[] = "friends";
  char* group[] = {owner, name};
  char exe[MAX_PATH] = {};
  ASSERT_GT(::GetModuleFileNameA(nullptr, exe, MAX_PATH), 0u);
  MessageBoxRecorder boxes(library_.handle());
  ASSERT_TRUE(boxes.installed()) << "the library does not import MessageBoxA";
  int r = -1;
  auto c = Capture([&] { r = add(bare.c_str(), group); });
  EXPECT_EQ(r, 0);
  EXPECT_TRUE(c.notices.empty()) << "the test's sink is not the library's";
  ASSERT_EQ(boxes.calls().size(), 2u);
  const MessageBoxCall& statement = boxes.calls()[0];
  EXPECT_EQ(statement.owner, nullptr);
  EXPECT_EQ(statement.caption, "CSqlStatement::Execute ");
  EXPECT_EQ(statement.text,
            std::string("SQLITE_MISUSE CSqlStatement::Execute  SQL: ") + kGroupInsert);
  EXPECT_EQ(statement.type, static_cast<unsigned>(MB_OK));
  const MessageBoxCall& library = boxes.calls()[1];
  EXPECT_EQ(library.owner, nullptr);
  EXPECT_EQ(library.caption, exe);
  EXPECT_EQ(library.text, std::string("Could not add record. SQL Was: ") + kGroupInsert +
                              " Last Error Was: no such table: Groups");
  EXPECT_EQ(library.type, static_cast<unsigned>(MB_OK | MB_ICONEXCLAMATION));
}

// A host's folder as its ...A calls name it, in code page 1252.
TEST_F(SharedLibraryTest, AFolderTheHostMadeInItsCodePage) {
  auto set = Fn<decltype(SetPropertyValue)>("SetPropertyValue");
  auto get = Fn<decltype(GetPropertyValue)>("GetPropertyValue");
  auto add = Fn<decltype(AddLink)>("AddLink");
  ASSERT_EQ(::GetACP(), 1252u);
  const std::string folder = Path("caf\xe9");
  ASSERT_TRUE(::CreateDirectoryA(folder.c_str(), nullptr));
  const std::string file = folder + "\\notes.txt";
  HANDLE h = ::CreateFileA(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  ::CloseHandle(h);
  tvx_test::Exec(Path("caf\xc3\xa9\\p.db"), SchemaSql());  // SQLite's own spelling

  const std::string db = folder + "\\p.db";
  EXPECT_EQ(set("k", "v", db.c_str()), 1);
  std::vector<char> out(TVX_SHORT_OUTPUT_LIMIT, '#');
  EXPECT_EQ(get(out.data(), "k", db.c_str()), 0);
  EXPECT_EQ(std::string(out.data()), "v");
  ItemRecord item = Item("alice", "hash", file);
  EXPECT_EQ(add(db.c_str(), item.get()), 1);
  EXPECT_EQ(tvx_test::Select(Path("caf\xc3\xa9\\p.db"), "SELECT LocalPath FROM Items"),
            Rows{{file}});
}

// The version resource, read back as an installer or the file's properties
// page reads it, carries the project's version and names.
TEST(VersionResourceTest, CarriesTheProjectVersion) {
  const std::string path = AnsiPath(Utf8Path(TVX_SHARED_LIBRARY).make_preferred().u8string());
  DWORD handle = 0;
  const DWORD size = ::GetFileVersionInfoSizeA(path.c_str(), &handle);
  ASSERT_GT(size, 0u) << path << " has no version resource";
  std::vector<char> info(size);
  ASSERT_TRUE(::GetFileVersionInfoA(path.c_str(), 0, size, info.data()));

  void* value = nullptr;
  UINT length = 0;
  ASSERT_TRUE(::VerQueryValueA(info.data(), "\\", &value, &length));
  ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
  const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  const DWORD high = (TVX_VERSION_MAJOR << 16) | TVX_VERSION_MINOR;
  const DWORD low = TVX_VERSION_PATCH << 16;
  EXPECT_EQ(fixed->dwFileVersionMS, high);
  EXPECT_EQ(fixed->dwFileVersionLS, low);
  EXPECT_EQ(fixed->dwProductVersionMS, high);
  EXPECT_EQ(fixed->dwProductVersionLS, low);
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_DLL));

  // The string table is found through the translation that names it.
  ASSERT_TRUE(::VerQueryValueA(info.data(), "\\VarFileInfo\\Translation", &value, &length));
  ASSERT_EQ(length, 4u);
  const auto* translation = static_cast<const WORD*>(value);
  EXPECT_EQ(translation[0], 0x0409);  // US English
  EXPECT_EQ(translation[1], 1200);    // Unicode
  char table[40];
  std::snprintf(table, sizeof table, "\\StringFileInfo\\%04x%04x\\", translation[0],
                translation[1]);
  const std::pair<const char*, const char*> strings[] = {
      {"FileVersion", TVX_PROJECT_VERSION},    {"ProductVersion", TVX_PROJECT_VERSION},
      {"ProductName", "tolvexstore"},          {"FileDescription", TVX_PROJECT_DESCRIPTION},
      {"OriginalFilename", "tolvexstore.dll"}, {"InternalName", "tolvexstore"},
      {"LegalCopyright", TVX_LEGAL_COPYRIGHT},
  };
  for (const auto& [name, expected] : strings) {
    const std::string key = std::string(table) + name;
    ASSERT_TRUE(::VerQueryValueA(info.data(), key.c_str(), &value, &length)) << key;
    EXPECT_EQ(std::string(static_cast<const char*>(value)), expected) << key;
  }
}
#else
TEST_F(SharedLibraryTest, NoticesGoToStandardErrorAsOneLine) {
  auto add = Fn<decltype(AddGroup)>("AddGroup");
  const std::string bare = DatabaseFrom("CREATE TABLE Other (X)", "bare.db");
  char owner[] = "alice";
  char name[] = "friends";
  char* group[] = {owner, name};
  int r = -1;
  std::string err = CaptureStream(stderr, [&] { Capture([&] { r = add(bare.c_str(), group); }); });
  EXPECT_EQ(r, 0);
  EXPECT_EQ(err, std::string("CSqlStatement::Execute : SQLITE_MISUSE CSqlStatement::Execute  "
                             "SQL: ") +
                     kGroupInsert + "\n" + tvx::platform::HostExecutablePath() +
                     ": Could not add record. SQL Was: " + kGroupInsert +
                     " Last Error Was: no such table: Groups\n");
}
#endif

// Whether this process has the file open: on Windows it cannot be renamed
// then; elsewhere /proc lists it.
bool OpenInThisProcess(const std::string& path) {
#ifdef _WIN32
  const std::wstring from = Utf8Path(path).wstring();
  const std::wstring to = Utf8Path(path + ".moved").wstring();
  if (!::MoveFileExW(from.c_str(), to.c_str(), 0)) return true;
  ::MoveFileExW(to.c_str(), from.c_str(), 0);
  return false;
#else
  std::error_code ec;
  const std::filesystem::path file = std::filesystem::canonical(path, ec);
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    std::error_code unreadable;
    if (std::filesystem::read_symlink(fd.path(), unreadable) == file) return true;
  }
  return false;
#endif
}

// Another connection takes the write lock at once: nobody holds it.
bool WriteLockFree(const std::string& path) {
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  const int rc = sqlite3_exec(db, "BEGIN IMMEDIATE; COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  return rc == SQLITE_OK;
}

// Sessions and batches through the loaded library: the calls' lines but for
// the connection's, which the close writes; a batch seen by others only
// once committed, a rolled back one never; misuse answered by its code.
TEST_F(SharedLibraryTest, SessionsAndBatches) {
  auto open = Fn<decltype(OpenSession)>("OpenSession");
  auto close = Fn<decltype(CloseSession)>("CloseSession");
  auto begin = Fn<decltype(BeginBatch)>("BeginBatch");
  auto commit = Fn<decltype(CommitBatch)>("CommitBatch");
  auto rollback = Fn<decltype(RollbackBatch)>("RollbackBatch");
  auto set = Fn<decltype(SetPropertyValue)>("SetPropertyValue");
  auto get = Fn<decltype(GetPropertyValue)>("GetPropertyValue");
  const char* db = db_.c_str();
  std::vector<char> out(TVX_SHORT_OUTPUT_LIMIT);
  EXPECT_EQ(begin(db), TVX_NO_SESSION);
  const Captured opened = Capture([&] { EXPECT_EQ(open(db), TVX_DONE); });
  EXPECT_EQ(opened.out, "");
  EXPECT_EQ(commit(db), TVX_NO_BATCH);
  ASSERT_EQ(begin(db), TVX_DONE);
  EXPECT_EQ(begin(db), TVX_BATCH_ALREADY_OPEN);
  const Captured c = Capture([&] {
    EXPECT_EQ(set("k", "v", db), 1);
    EXPECT_EQ(get(out.data(), "k", db), TVX_COPIED);
  });
  EXPECT_EQ(c.out,
            "Library: SetPropertyValue SQL Statement is: INSERT INTO AppProperties (Name, Value) "
            "VALUES (?1, ?2)\nSetPropertyValue\n" +
                kStmtLines + "GetPropertyValue\n" + kStmtLines);
  EXPECT_STREQ(out.data(), "v");
  EXPECT_EQ(Select("SELECT COUNT(*) FROM AppProperties"), (Rows{{"0"}}));
  EXPECT_EQ(commit(db), TVX_DONE);
  EXPECT_EQ(Select("SELECT Value FROM AppProperties"), (Rows{{"v"}}));
  ASSERT_EQ(begin(db), TVX_DONE);
  EXPECT_EQ(Capture([&] { EXPECT_EQ(set("k", "undone", db), 2); }).notices.size(), 0u);
  EXPECT_EQ(rollback(db), TVX_DONE);
  EXPECT_EQ(Select("SELECT Value FROM AppProperties"), (Rows{{"v"}}));
  EXPECT_EQ(Capture([&] { EXPECT_EQ(close(db), TVX_DONE); }).out, kDbLines);
  EXPECT_EQ(close(db), TVX_NO_SESSION);
}

// A thread that ends with its session open and a batch in it: the session
// is closed without trace lines, the batch rolled back, the lock let go.
TEST_F(SharedLibraryTest, AThreadsEndClosesItsSessions) {
  auto open = Fn<decltype(OpenSession)>("OpenSession");
  auto begin = Fn<decltype(BeginBatch)>("BeginBatch");
  auto set = Fn<decltype(SetPropertyValue)>("SetPropertyValue");
  const Captured c = Capture([&] {
    std::thread([&] {
      EXPECT_EQ(open(db_.c_str()), TVX_DONE);
      EXPECT_EQ(begin(db_.c_str()), TVX_DONE);
      EXPECT_EQ(set("left", "open", db_.c_str()), 1);
      EXPECT_TRUE(OpenInThisProcess(db_));
      EXPECT_FALSE(WriteLockFree(db_));
    }).join();
  });
  EXPECT_EQ(c.out.find(kDbLines), std::string::npos) << c.out;
  EXPECT_FALSE(OpenInThisProcess(db_));
  EXPECT_TRUE(WriteLockFree(db_));
  EXPECT_EQ(Select("SELECT COUNT(*) FROM AppProperties"), (Rows{{"0"}}));
}

#ifdef _WIN32
class UnloadTest : public StoreTest {};

// FreeLibrary with sessions open on two threads, each in a batch, the other
// thread still running: both closed, both batches rolled back.
TEST_F(UnloadTest, UnloadingClosesEveryThreadsSessions) {
  const std::string theirs = NewDatabase("theirs.db");
  std::mutex m;
  std::condition_variable changed;
  bool opened = false, unloaded = false;
  std::thread other;
  Capture([&] {
    SharedLibrary library(TVX_SHARED_LIBRARY);
    ASSERT_TRUE(library.loaded()) << library.error();
    auto open = reinterpret_cast<decltype(&OpenSession)>(library.Symbol("OpenSession"));
    auto begin = reinterpret_cast<decltype(&BeginBatch)>(library.Symbol("BeginBatch"));
    auto set = reinterpret_cast<decltype(&SetPropertyValue)>(library.Symbol("SetPropertyValue"));
    ASSERT_EQ(open(db_.c_str()), TVX_DONE);
    ASSERT_EQ(begin(db_.c_str()), TVX_DONE);
    EXPECT_EQ(set("mine", "1", db_.c_str()), 1);
    other = std::thread([&] {
      EXPECT_EQ(open(theirs.c_str()), TVX_DONE);
      EXPECT_EQ(begin(theirs.c_str()), TVX_DONE);
      EXPECT_EQ(set("theirs", "1", theirs.c_str()), 1);
      std::unique_lock<std::mutex> lock(m);
      opened = true;
      changed.notify_all();
      changed.wait(lock, [&] { return unloaded; });
    });
    std::unique_lock<std::mutex> lock(m);
    changed.wait(lock, [&] { return opened; });
    EXPECT_TRUE(OpenInThisProcess(db_));
    EXPECT_TRUE(OpenInThisProcess(theirs));
  });
  for (const std::string& db : {db_, theirs}) {
    SCOPED_TRACE(db);
    EXPECT_FALSE(OpenInThisProcess(db));
    EXPECT_TRUE(WriteLockFree(db));
    EXPECT_EQ(tvx_test::Select(db, "SELECT COUNT(*) FROM AppProperties"), (Rows{{"0"}}));
  }
  {
    std::lock_guard<std::mutex> lock(m);
    unloaded = true;
  }
  changed.notify_all();
  if (other.joinable()) other.join();
}
#endif

TEST_F(SharedLibraryTest, FrameExportsDoNothingVisible) {
  auto free_mem = Fn<decltype(FreeLibraryMem)>("FreeLibraryMem");
  auto embedded = Fn<decltype(TestEmbeddedDB)>("TestEmbeddedDB");
  std::string err;
  auto c = Capture([&] {
    err = CaptureStream(stderr, [&] {
      free_mem(nullptr);
      embedded();
    });
  });
  EXPECT_EQ(c.out, "");
  EXPECT_EQ(err, "");
}

}  // namespace
}  // namespace tvx_test
