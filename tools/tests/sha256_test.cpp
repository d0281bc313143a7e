// The digest on the platform's implementation (OpenSSL's on Linux, CNG's on
// Windows) against the standard's test vectors, and the hashing of files:
// a read or digest error fails the whole, never leaving a digest of a part,
// and the digest is that of the very bytes whose size is given with it.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#ifndef _WIN32
#  include <sys/stat.h>
#endif

#include "platform.h"
#include "sha256.h"

namespace tvxtool {
namespace {

namespace fs = std::filesystem;

// Compared as text, so the hex that the digest functions return must be lowercase like these.
const char kEmpty[] = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
const char kAbc[] = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
const char kMillionA[] = "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0";

// Checks the one-shot call first, then the same million bytes through Update and Finish, so both
// ways in must agree.
TEST(Sha256Test, GivesTheStandardsVectors) {
  EXPECT_EQ(Sha256Hex(""), kEmpty);
  EXPECT_EQ(Sha256Hex("abc"), kAbc);
  EXPECT_EQ(Sha256Hex(std::string(1000000, 'a')), kMillionA);
  // Fed in uneven pieces, the digest is that of the whole.
  const std::unique_ptr<Sha256> digest = NewSha256();
  ASSERT_TRUE(digest);
  const std::string piece(999, 'a');
  // 999 does not divide 1000000: 1001 full pieces cover 999999 bytes and the last Update gets
  // min(999, 1) = 1 byte. Nor is 999 a multiple of the 64-byte block of SHA-256, so the digest has
  // to carry partial blocks over from call to call.
  for (std::size_t done = 0; done < 1000000; done += 999) {
    ASSERT_TRUE(digest->Update(piece.data(), std::min<std::size_t>(999, 1000000 - done)));
  }
  std::string hex;
  ASSERT_TRUE(digest->Finish(&hex));
  EXPECT_EQ(hex, kMillionA);
}

// Gives its chunks of 'a' until the end; fails instead at chunk failAt.
ChunkReader Reader(int chunks, int failAt = -1) {
  // The counter is shared through a pointer because the lambda captures by value and its call
  // operator is const: the pointer stays fixed while the number behind it moves, and copies of the
  // reader go on counting together.
  auto given = std::make_shared<int>(0);
  return [=](unsigned char* buffer, std::size_t size, std::size_t* count, std::string* error) {
    // The default of -1 never matches, since the counter starts at 0 and only grows. With
    // Reader(5, 2), calls 0 and 1 deliver a chunk and the third call fails. Past the last chunk a
    // reader succeeds with a count of 0, which marks the end.
    if (*given == failAt) {
      *error = "the disk is gone";
      return false;
    }
    *count = *given < chunks ? size : 0;
    std::fill(buffer, buffer + *count, 'a');
    ++*given;
    return true;
  };
}

// A digest that fails on demand, either in Update after a given number of successes or in Finish,
// to reach error paths that a working implementation would not take.
class FailingDigest : public Sha256 {
 public:
  FailingDigest(int updatesBeforeFailure, bool finishFails)
      : left_(updatesBeforeFailure), finishFails_(finishFails) {}
  // With left_ at 1 the first call succeeds and the second fails.
  bool Update(const void*, std::size_t) override { return left_-- > 0; }
  bool Finish(std::string* hex) override {
    // The flag and the text are set even when Finish is about to report failure, so a test can see
    // both that it was called and whether its output leaked to the caller.
    finished_ = true;
    *hex = "0123";
    return !finishFails_;
  }
  bool finished_ = false;

 private:
  int left_;
  bool finishFails_;
};

TEST(Sha256Test, AReadOrDigestErrorFailsTheWholeAndLeavesNoDigest) {
  // Filled beforehand so that the later comparison with an empty string proves that a failure
  // clears the result, not merely that nothing was written.
  std::string hex = "left over";
  std::string error;
  std::vector<std::size_t> progress;
  const auto count = [&](std::size_t n) { progress.push_back(n); };

  const std::unique_ptr<Sha256> digest = NewSha256();
  EXPECT_FALSE(Sha256Chunks(digest.get(), Reader(5, 2), &hex, &error, count));
  EXPECT_EQ(hex, "");
  EXPECT_EQ(error, "the disk is gone");
  // Progress counts only the two chunks delivered before the failing read.
  EXPECT_EQ(progress.size(), 2u);

  // One Update succeeds and the next fails, while the reader still has chunks to give.
  FailingDigest failsUpdate(1, false);
  hex = "left over";
  EXPECT_FALSE(Sha256Chunks(&failsUpdate, Reader(5), &hex, &error));
  EXPECT_EQ(hex, "");
  EXPECT_EQ(error, "the digest failed");
  EXPECT_FALSE(failsUpdate.finished_) << "a digest of what came before the failure was made";

  // Ten updates are more than the five chunks need at one update each, so it is Finish that fails;
  // its "0123" must not remain in hex.
  FailingDigest failsFinish(10, true);
  EXPECT_FALSE(Sha256Chunks(&failsFinish, Reader(5), &hex, &error));
  EXPECT_EQ(hex, "");

  EXPECT_FALSE(Sha256Chunks(nullptr, Reader(5), &hex, &error));
  EXPECT_EQ(hex, "");
}

// A folder of its own for each test, named in Cyrillic.
class Sha256FileTest : public ::testing::Test {
 protected:
  // The clock's tick count in the name keeps the folders of successive tests apart.
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           Path(u8"tvx-sha256-Жанна-" +
                std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // The error_code overload keeps a failed cleanup from throwing out of the teardown.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path Write(const std::string& name, const std::string& content) {
    fs::path file = dir_ / Path(name);
    // The temporary stream is closed at the end of this statement, so the content has been handed
    // to the file before the path is returned. An existing file of that name is replaced.
    std::ofstream(file, std::ios::binary) << content;
    return file;
  }

  fs::path dir_;
};

TEST_F(Sha256FileTest, HashesAFileByItsUtf8NameAndMeasuresIt) {
  const fs::path file = Write(u8"José.bin", std::string(1000000, 'a'));
  FileDigest digest;
  std::string error;
  std::size_t read = 0;
  std::vector<int> readings;
  FileHashHooks hooks;
  // Sums the pieces reported, which must add up to the whole file, while measured records the
  // number of each reading: a file that stays still is read once.
  hooks.progress = [&](std::size_t n) { read += n; };
  hooks.measured = [&](int reading) { readings.push_back(reading); };
  EXPECT_EQ(Sha256File(file, &digest, &error, hooks), FileHash::kHashed) << error;
  EXPECT_EQ(digest.hex, kMillionA);
  EXPECT_TRUE(digest.state.regular);
  EXPECT_EQ(digest.state.size, 1000000u);
  EXPECT_NE(digest.state.modified, 0);
  EXPECT_EQ(read, 1000000u);
  EXPECT_EQ(readings, std::vector<int>{1});

  // The digest object is reused with a stale value, so a failure to open the file must clear it as
  // well.
  digest.hex = "left over";
  EXPECT_EQ(Sha256File(dir_ / "missing", &digest, &error), FileHash::kFailed);
  EXPECT_EQ(digest.hex, "");
  EXPECT_FALSE(error.empty());
}

// A change between the measurement and the end of the reading: the file is
// read again, and the digest and size are those of one and the same content.
TEST_F(Sha256FileTest, ReadsAgainWhatChangedWhileItWasRead) {
  struct Change {
    const char* what;
    std::function<void(const fs::path&)> make;
    std::string content;  // after the change
  };
  const std::string start(200000, 'a');
  const std::vector<Change> changes = {
      {"grown", [](const fs::path& f) { std::ofstream(f, std::ios::app) << "more"; },
       start + "more"},
      {"cut", [](const fs::path& f) { fs::resize_file(f, 10); }, start.substr(0, 10)},
      {"rewritten, same size, newer time",
       [&](const fs::path& f) {
         // The old time is taken before the rewrite and then moved on by two seconds, so that the
         // change shows even where file times are coarse; the size alone would not reveal it.
         const auto t = fs::last_write_time(f);
         std::ofstream(f, std::ios::binary) << std::string(start.size(), 'b');
         fs::last_write_time(f, t + std::chrono::seconds(2));
       },
       std::string(start.size(), 'b')},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.what);
    const fs::path file = Write("changing.bin", start);
    // Set back to zero at each measurement, so at the end it holds the bytes of the last reading
    // only: 200004 for the grown file and 10 for the cut one.
    std::size_t sinceMeasured = 0;
    int readings = 0;
    FileHashHooks hooks;
    hooks.progress = [&](std::size_t n) { sinceMeasured += n; };
    hooks.measured = [&](int reading) {
      readings = reading;
      sinceMeasured = 0;
      // Only the first reading is disturbed; the second finds the file at rest, hence exactly two
      // readings.
      if (reading == 1) change.make(file);
    };
    FileDigest digest;
    std::string error;
    EXPECT_EQ(Sha256File(file, &digest, &error, hooks), FileHash::kHashed) << error;
    EXPECT_EQ(readings, 2);
    EXPECT_EQ(digest.hex, Sha256Hex(change.content));
    EXPECT_EQ(digest.state.size, change.content.size());
    EXPECT_EQ(sinceMeasured, change.content.size());
  }
}

TEST_F(Sha256FileTest, GivesUpOnAFileThatKeepsChanging) {
  const fs::path file = Write("log.txt", "line\n");
  int readings = 0;
  FileHashHooks hooks;
  // Each measurement is followed by an append of five bytes, so no reading ends on the file it
  // measured, and the limit of 3 passed below ends the attempts.
  hooks.measured = [&](int reading) {
    readings = reading;
    std::ofstream(file, std::ios::app) << "line\n";
  };
  FileDigest digest;
  std::string error;
  EXPECT_EQ(Sha256File(file, &digest, &error, hooks, 3), FileHash::kChanging);
  EXPECT_EQ(readings, 3);
  EXPECT_EQ(digest.hex, "");
}

TEST_F(Sha256FileTest, TellsWhatTookAFilesPlaceWithoutReadingIt) {
  FileHashHooks hooks;
  // The hook must not run at all for something that is not a regular file; its call alone fails
  // the test.
  hooks.measured = [](int) { ADD_FAILURE() << "measured as a file"; };
  FileDigest digest;
  std::string error;
  fs::create_directory(dir_ / "folder");
  EXPECT_EQ(Sha256File(dir_ / "folder", &digest, &error, hooks), FileHash::kNotRegular) << error;
  // The kind is a C string, so its text is compared rather than its address.
  EXPECT_STREQ(digest.state.kind, "a folder");
#ifndef _WIN32
  // No writer: a blocking open would wait for one for ever.
  const fs::path fifo = dir_ / "pipe";
  // An ASSERT, because without the pipe the check after it would say nothing about pipes.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(Sha256File(fifo, &digest, &error, hooks), FileHash::kNotRegular) << error;
  EXPECT_STREQ(digest.state.kind, "a named pipe");
#endif
  EXPECT_EQ(digest.hex, "");
}

}  // namespace
}  // namespace tvxtool
