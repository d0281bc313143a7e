// The platform layer against the real system: how a notice is presented when
// no test sink takes it, how a path argument is read, and the file queries of
// AddLink.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#  include <windows.h>

#  include "support/shared_library.h"
#endif

#include "platform/platform.h"
#include "platform/tls_index_record.h"
#include "support/local_paths.h"
#include "support/notice_handler.h"
#include "support/store_test.h"

namespace tvx_test {
namespace {

namespace platform = tvx::platform;

#ifdef _WIN32
TEST(PlatformNoticeTest, MessageBoxForEachStyle) {
  char exe[MAX_PATH] = {};
  ASSERT_GT(::GetModuleFileNameA(nullptr, exe, MAX_PATH), 0u);
  MessageBoxRecorder boxes(::GetModuleHandleA(nullptr));
  ASSERT_TRUE(boxes.installed()) << "the notice does not go through MessageBoxA";
  {
    PlatformNotices shown;
    platform::ShowNotice(platform::NoticeKind::kStatement, "the caption", "the text");
    platform::ShowLibraryNotice(platform::NoticeKind::kBusyTimeout,
                                "Cannot Set Busy Timeout on DB!!!");
  }
  ASSERT_EQ(boxes.calls().size(), 2u);
  const MessageBoxCall& statement = boxes.calls()[0];
  EXPECT_EQ(statement.owner, nullptr);
  EXPECT_EQ(statement.caption, "the caption");
  EXPECT_EQ(statement.text, "the text");
  EXPECT_EQ(statement.type, static_cast<unsigned>(MB_OK));
  const MessageBoxCall& library = boxes.calls()[1];
  EXPECT_EQ(library.owner, nullptr);
  EXPECT_EQ(library.caption, exe);
  EXPECT_EQ(library.text, "Cannot Set Busy Timeout on DB!!!");
  EXPECT_EQ(library.type, static_cast<unsigned>(MB_OK | MB_ICONEXCLAMATION));
}
#else
TEST(PlatformNoticeTest, OneLineOnStandardErrorForEachStyle) {
  std::string err = CaptureStream(stderr, [] {
    PlatformNotices shown;
    platform::ShowNotice(platform::NoticeKind::kStatement, "the caption", "the text");
    platform::ShowLibraryNotice(platform::NoticeKind::kBusyTimeout,
                                "Cannot Set Busy Timeout on DB!!!");
  });
  EXPECT_EQ(err, "the caption: the text\n" + platform::HostExecutablePath() +
                     ": Cannot Set Busy Timeout on DB!!!\n");
  EXPECT_EQ(std::filesystem::path(platform::HostExecutablePath()).stem(), "tvx_tests");
}
#endif

// A host's handler takes every kind in place of the platform, with title
// and text in UTF-8; the null handler gives the platform its notices back.
TEST(PlatformNoticeTest, HandlerTakesEveryKindInPlaceOfThePlatform) {
  using K = platform::NoticeKind;
#ifdef _WIN32
  // A caller's path in code page 1252 reaches the handler in UTF-8.
  const std::string callerPath = "C:\\caf\xe9\\x.db";
  const std::string pathInUtf8 = "C:\\caf\xc3\xa9\\x.db";
  MessageBoxRecorder boxes(::GetModuleHandleA(nullptr));
  ASSERT_TRUE(boxes.installed());
#else
  const std::string callerPath = "/tmp/caf\xe9/x.db";  // bytes, as they are
  const std::string pathInUtf8 = callerPath;
#endif
  const std::string open = " Last Error Was: unable to open database file";
  const std::string insert =
      "Could not add record. SQL Was: INSERT INTO Groups (TUserID) "
      "VALUES (?1) Last Error Was: no such table: Groups";
  std::vector<HandledNotice> got;
  const std::string shown = CaptureStream(stderr, [&] {
    PlatformNotices platformOnes;
    platform::SetNoticeHandler(&RecordHandledNotice, &got);
    platform::ShowNotice(K::kStatement, kStatementCaption, "SQLITE_ERROR statement");
    platform::ShowLibraryNotice(K::kBusyTimeout, "Cannot Set Busy Timeout on DB!!!");
    platform::ShowLibraryNotice(K::kOpenFailed, "Could not open " + callerPath + open);
    platform::ShowLibraryNotice(K::kStatementFailed, insert);
    platform::SetNoticeHandler(nullptr, nullptr);
    platform::ShowLibraryNotice(K::kBusyTimeout, "Cannot Set Busy Timeout on DB!!!");
  });
  const std::string exe = HostExecutableUtf8();
  EXPECT_EQ(got, (std::vector<HandledNotice>{
                     {TVX_NOTICE_STATEMENT, kStatementCaption, "SQLITE_ERROR statement"},
                     {TVX_NOTICE_BUSY_TIMEOUT, exe, "Cannot Set Busy Timeout on DB!!!"},
                     {TVX_NOTICE_OPEN_FAILED, exe, "Could not open " + pathInUtf8 + open},
                     {TVX_NOTICE_STATEMENT_FAILED, exe, insert},
                 }));
  // Only the notice after the null handler reached the platform.
#ifdef _WIN32
  EXPECT_EQ(shown, "");
  ASSERT_EQ(boxes.calls().size(), 1u);
  EXPECT_EQ(boxes.calls()[0].text, "Cannot Set Busy Timeout on DB!!!");
#else
  EXPECT_EQ(shown, platform::HostExecutablePath() + ": Cannot Set Busy Timeout on DB!!!\n");
#endif
}

// A handler may set another handler while it runs (it holds no lock), and
// the next notice goes to the new one.
TEST(PlatformNoticeTest, HandlerMaySetAnother) {
  static std::vector<HandledNotice> second;
  second.clear();
  PlatformNotices platformOnes;
  platform::SetNoticeHandler(
      [](int, const char*, const char*, void*) {
        platform::SetNoticeHandler(&RecordHandledNotice, &second);
      },
      nullptr);
  platform::ShowLibraryNotice(platform::NoticeKind::kBusyTimeout, "first");
  platform::ShowLibraryNotice(platform::NoticeKind::kBusyTimeout, "second");
  platform::SetNoticeHandler(nullptr, nullptr);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].text, "second");
}

// TOLVEXSTORE_NOTICES and TOLVEXSTORE_TRACE send each stream where they
// say; a value they do not know changes nothing.
TEST(PlatformNoticeTest, VariablesRouteNoticesAndTraceLines) {
  const std::string notice = std::string(kStatementCaption) + ": the text\n";
#ifdef _WIN32
  const std::string noticeByDefault;  // a message box
  const std::string debugNotice = notice;
  const std::string debugNoticeOnStderr;
#else
  const std::string noticeByDefault = notice;
  const std::string debugNotice;
  const std::string debugNoticeOnStderr = notice;  // no debugger channel
#endif
  struct Expected {
    const char* variable;
    const char* value;
    std::string out, err, debug;
  } cases[] = {
      {"TOLVEXSTORE_NOTICES", nullptr, "", noticeByDefault, ""},
      {"TOLVEXSTORE_NOTICES", "none", "", "", ""},
      {"TOLVEXSTORE_NOTICES", "stderr", "", notice, ""},
      {"TOLVEXSTORE_NOTICES", "debug", "", debugNoticeOnStderr, debugNotice},
      {"TOLVEXSTORE_NOTICES", "boxes", "", noticeByDefault, ""},
      {"TOLVEXSTORE_TRACE", nullptr, "a line\n", "", ""},
      {"TOLVEXSTORE_TRACE", "off", "", "", ""},
      {"TOLVEXSTORE_TRACE", "stderr", "", "a line\n", ""},
#ifdef _WIN32
      {"TOLVEXSTORE_TRACE", "debug", "", "", "a line\n"},
#else
      {"TOLVEXSTORE_TRACE", "debug", "", "a line\n", ""},
#endif
      {"TOLVEXSTORE_TRACE", "stdout", "a line\n", "", ""},
  };
  for (const Expected& c : cases) {
    SCOPED_TRACE(std::string(c.variable) + "=" + (c.value ? c.value : "(unset)"));
    ScopedVariable variable(c.variable, c.value);
#ifdef _WIN32
    MessageBoxRecorder boxes(::GetModuleHandleA(nullptr));
    DebugOutputRecorder debugger(::GetModuleHandleA(nullptr));
    ASSERT_TRUE(debugger.installed());
#endif
    std::string out;
    const std::string err = CaptureStream(stderr, [&] {
      out = CaptureStream(stdout, [&] {
        PlatformNotices platformOnes;
        if (std::string(c.variable) == "TOLVEXSTORE_NOTICES") {
          platform::ShowNotice(platform::NoticeKind::kStatement, kStatementCaption, "the text");
        } else {
          platform::Trace("a line\n");
        }
      });
    });
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(err, c.err);
#ifdef _WIN32
    EXPECT_EQ(debugger.text(), c.debug);
    const bool boxed = std::string(c.variable) == "TOLVEXSTORE_NOTICES" &&
                       (c.value == nullptr || std::string(c.value) == "boxes");
    EXPECT_EQ(boxes.calls().size(), boxed ? 1u : 0u);
#endif
  }
}

TEST(PlatformPathTest, ClassifyPath) {
  using E = platform::PathEncoding;
  struct Case {
    const char* bytes;
    E expected;
  } cases[] = {
      {"", E::kAscii},
      {"C:\\data\\p.db", E::kAscii},
      {"/tmp/p.db", E::kAscii},
      {"\x7f", E::kAscii},
      // Each length of sequence, and the ends of the ranges.
      {"C:\\caf\xc3\xa9\\p.db", E::kUtf8},
      {"\xc2\x80", E::kUtf8},                  // U+0080, the first two-byte form
      {"\xe2\x82\xac", E::kUtf8},              // U+20AC
      {"\xe0\xa0\x80", E::kUtf8},              // U+0800, the first three-byte form
      {"\xed\x9f\xbf\xee\x80\x80", E::kUtf8},  // U+D7FF and U+E000, around the surrogates
      {"\xf0\x9f\x93\x81", E::kUtf8},          // U+1F4C1
      {"\xf4\x8f\xbf\xbf", E::kUtf8},          // U+10FFFF, the last
      // CP1252 text is no UTF-8: a lone lead byte, or none.
      {"C:\\caf\xe9\\p.db", E::kAnsi},
      {"\xf8re", E::kAnsi},
      {"gro\xdf", E::kAnsi},
      {"\x80", E::kAnsi},  // the euro sign in CP1252, a continuation byte in UTF-8
      // Overlong forms, among them the two-byte slash.
      {"\xc0\xaf", E::kAnsi},
      {"\xc1\xbf", E::kAnsi},
      {"\xe0\x9f\xbf", E::kAnsi},
      {"\xf0\x8f\xbf\xbf", E::kAnsi},
      // Surrogates, values above U+10FFFF, bytes UTF-8 never uses.
      {"\xed\xa0\x80", E::kAnsi},
      {"\xed\xbf\xbf", E::kAnsi},
      {"\xf4\x90\x80\x80", E::kAnsi},
      {"\xf5\x80\x80\x80", E::kAnsi},
      {"\xfe", E::kAnsi},
      {"\xff", E::kAnsi},
      // Cut short at the end, or by an ASCII byte.
      {"caf\xc3", E::kAnsi},
      {"\xe2\x82", E::kAnsi},
      {"\xf0\x9f\x93", E::kAnsi},
      {"\xe2\x82x", E::kAnsi},
      {"\xf0\x9f\x93/", E::kAnsi},
      // A stray continuation byte.
      {"a\xbf/", E::kAnsi},
      // One reading for the whole path: a valid part does not make it UTF-8.
      {"\xc3\xa9\\\xe9", E::kAnsi},
  };
  for (const Case& t : cases) {
    EXPECT_EQ(platform::ClassifyPath(t.bytes), t.expected) << ::testing::PrintToString(t.bytes);
  }
}

TEST(PlatformPathTest, EnginePathIsUtf8OnWindowsAndTheBytesElsewhere) {
  struct Case {
    const char* bytes;
    const char* windows;  // with code page 1252
  } cases[] = {
      {"", ""},
      {"C:\\data\\p.db", "C:\\data\\p.db"},
      {"C:\\caf\xc3\xa9\\p.db", "C:\\caf\xc3\xa9\\p.db"},
      {"C:\\caf\xe9\\\xf8\xdf.db", "C:\\caf\xc3\xa9\\\xc3\xb8\xc3\x9f.db"},
      {"\x80", "\xe2\x82\xac"},
      {"\xc0\xaf", "\xc3\x80\xc2\xaf"},
  };
#ifdef _WIN32
  ASSERT_EQ(::GetACP(), 1252u) << "the Wine runs set LC_ALL=C.UTF-8 (cmake/Wine.cmake)";
#endif
  for (const Case& t : cases) {
#ifdef _WIN32
    const std::string expected = t.windows;
#else
    const std::string expected = t.bytes;
#endif
    EXPECT_EQ(platform::EnginePath(t.bytes), expected) << ::testing::PrintToString(t.bytes);
  }
}

class PlatformFileTest : public StoreTest {};

TEST_F(PlatformFileTest, AttributesAndOpening) {
  constexpr std::uint32_t kDir = platform::kAttrDirectory;
  constexpr std::uint32_t kReadOnly = platform::kAttrReadOnly;
  constexpr std::uint32_t kHidden = platform::kAttrHidden;
  // Bits AddLink looks at; Windows adds the archive bit to files of its own.
  constexpr std::uint32_t kWatched = kDir | kReadOnly | kHidden | platform::kAttrSystem;

  const std::string file = Path("plain.txt");
  MakeFile(file);
  const std::string readOnlyFile = Path("readonly.txt");
  MakeReadOnlyFile(readOnlyFile);
  const std::string dir = Path("plain-dir");
  MakeDirectory(dir);
  const std::string hiddenDir = MakeHiddenDirectory(dir_, "hidden-dir");

  struct Case {
    std::string path;
    bool hasStatus;
    std::uint32_t bits;  // of kWatched
    bool opens;
  } cases[] = {
      {file, true, 0, true},
      {readOnlyFile, true, kReadOnly, true},
      {dir, true, kDir, false},
      {dir + kPathSep, true, kDir, false},
      {hiddenDir, true, kDir | kHidden, false},
      {hiddenDir + kPathSep, true, kDir | kHidden, false},
      {Path("missing.txt"), false, 0, false},
      {Path("missing-dir") + kPathSep + "x.txt", false, 0, false},
      // A pattern names no file, though it would match plain-dir.
      {Path("plain-d?r"), false, 0, false},
      {Path("plain-*"), false, 0, false},
      // Just below and at the limit of 260 characters.
      {FileWithPathLength(Path("short"), 259), true, 0, true},
      {FileWithPathLength(Path("long"), 260), false, 0, false},
  };
  for (const Case& t : cases) {
    std::uint32_t bits = 0xdeadbeef;
    EXPECT_EQ(platform::PathAttributes(t.path.c_str(), &bits), t.hasStatus) << t.path;
    if (t.hasStatus) {
      EXPECT_EQ(bits & kWatched, t.bits) << t.path;
    }
    EXPECT_EQ(platform::CanOpenForReading(t.path.c_str()), t.opens) << t.path;
  }
}

TEST_F(PlatformFileTest, ReadOnlyDirectory) {
  const std::string dir = Path("readonly-dir");
  if (!MakeReadOnlyDirectory(dir)) GTEST_SKIP() << "no read-only mark on directories here";
  std::uint32_t bits = 0;
  ASSERT_TRUE(platform::PathAttributes(dir.c_str(), &bits));
  EXPECT_EQ(bits & (platform::kAttrDirectory | platform::kAttrReadOnly),
            platform::kAttrDirectory | platform::kAttrReadOnly);
  EXPECT_FALSE(platform::CanOpenForReading(dir.c_str()));
}

TEST_F(PlatformFileTest, FileHeldOpenForWritingStillOpens) {
  const std::string path = Path("busy.txt");
  MakeFile(path);
  std::ofstream writer(path, std::ios::app);
  writer << "more";
  writer.flush();
  EXPECT_TRUE(platform::CanOpenForReading(path.c_str()));
}

// The DLL's record of its TLS indexes, which its unload frees.
std::vector<std::uint32_t> FreeAll(platform::TlsIndexRecord<3>& record) {
  std::vector<std::uint32_t> freed;
  record.FreeAll([&freed](std::uint32_t index) { freed.push_back(index); });
  std::sort(freed.begin(), freed.end());
  return freed;
}

TEST(TlsIndexRecordTest, FreesWhatIsStillHeldOnce) {
  platform::TlsIndexRecord<3> record;
  record.Taken(5);
  record.Taken(0);  // a real index
  record.Taken(9);
  record.Taken(11);  // beyond the room: stays taken
  record.Freed(0);   // freed by its owner: never freed again
  record.Freed(42);  // never taken
  record.Taken(7);   // the freed one's room
  EXPECT_EQ(FreeAll(record), (std::vector<std::uint32_t>{5, 7, 9}));
  EXPECT_EQ(FreeAll(record), std::vector<std::uint32_t>{});
}

TEST(TlsIndexRecordTest, ThreadsTakingAndFreeingAtOnce) {
  platform::TlsIndexRecord<3> record;
  std::vector<std::thread> threads;
  for (std::uint32_t t = 0; t < 3; ++t) {
    threads.emplace_back([&record, t] {
      for (std::uint32_t n = 1; n <= 20000; ++n) {
        const std::uint32_t index = t + 3 * n;
        record.Taken(index);
        record.Freed(index);
      }
      record.Taken(t);
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(FreeAll(record), (std::vector<std::uint32_t>{0, 1, 2}));
}

}  // namespace
}  // namespace tvx_test
