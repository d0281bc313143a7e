// The platform layer against the real system: how a notice is presented when
// no test sink takes it, and the file queries of AddLink.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>

#include "support/shared_library.h"
#endif

#include "core/platform.h"
#include "support/local_paths.h"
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
    platform::ShowNotice(platform::NoticeStyle::kStatement, "the caption", "the text");
    platform::ShowLibraryNotice("Cannot Set Busy Timeout on DB!!!");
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
    platform::ShowNotice(platform::NoticeStyle::kStatement, "the caption", "the text");
    platform::ShowLibraryNotice("Cannot Set Busy Timeout on DB!!!");
  });
  EXPECT_EQ(err, "the caption: the text\n" + platform::HostExecutablePath() +
                     ": Cannot Set Busy Timeout on DB!!!\n");
  EXPECT_EQ(std::filesystem::path(platform::HostExecutablePath()).stem(), "tvx_tests");
}
#endif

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

}  // namespace
}  // namespace tvx_test
