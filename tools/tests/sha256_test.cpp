// The digest on the platform's implementation (OpenSSL's on Linux, CNG's on
// Windows) against the standard's test vectors, and the hashing of files:
// a read or digest error fails the whole, never leaving a digest of a part.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "platform.h"
#include "sha256.h"

namespace tvxtool {
namespace {

namespace fs = std::filesystem;

const char kEmpty[] = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
const char kAbc[] = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
const char kMillionA[] = "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0";

TEST(Sha256Test, GivesTheStandardsVectors) {
  EXPECT_EQ(Sha256Hex(""), kEmpty);
  EXPECT_EQ(Sha256Hex("abc"), kAbc);
  EXPECT_EQ(Sha256Hex(std::string(1000000, 'a')), kMillionA);
  // Fed in uneven pieces, the digest is that of the whole.
  const std::unique_ptr<Sha256> digest = NewSha256();
  ASSERT_TRUE(digest);
  const std::string piece(999, 'a');
  // 1001 full pieces make 999999 bytes, so the last update carries a single byte.
  for (std::size_t done = 0; done < 1000000; done += 999) {
    ASSERT_TRUE(digest->Update(piece.data(), std::min<std::size_t>(999, 1000000 - done)));
  }
  std::string hex;
  ASSERT_TRUE(digest->Finish(&hex));
  EXPECT_EQ(hex, kMillionA);
}

// Gives its chunks of 'a' until the end; fails instead at chunk failAt.
ChunkReader Reader(int chunks, int failAt = -1) {
  // Shared, because the lambda captures by value and std::function copies it: every copy must
  // advance the same count.
  auto given = std::make_shared<int>(0);
  return [=](unsigned char* buffer, std::size_t size, std::size_t* count, std::string* error) {
    // The count starts at 0, so the default failAt of -1 never matches.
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

class FailingDigest : public Sha256 {
 public:
  FailingDigest(int updatesBeforeFailure, bool finishFails)
      : left_(updatesBeforeFailure), finishFails_(finishFails) {}
  // With 1 the first update succeeds and the second fails.
  bool Update(const void*, std::size_t) override { return left_-- > 0; }
  bool Finish(std::string* hex) override {
    // Records the call and writes digits even when it is to fail, so a test can see whether
    // Sha256Chunks asked for a digest and whether it cleared what was written.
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
  // Starts non-empty, so that the checks below prove it is cleared and not merely untouched.
  std::string hex = "left over";
  std::string error;
  std::vector<std::size_t> progress;
  const auto count = [&](std::size_t n) { progress.push_back(n); };

  const std::unique_ptr<Sha256> digest = NewSha256();
  // Chunks 0 and 1 are hashed and the third read fails, hence two progress calls.
  EXPECT_FALSE(Sha256Chunks(digest.get(), Reader(5, 2), &hex, &error, count));
  EXPECT_EQ(hex, "");
  EXPECT_EQ(error, "the disk is gone");
  EXPECT_EQ(progress.size(), 2u);

  FailingDigest failsUpdate(1, false);
  hex = "left over";
  EXPECT_FALSE(Sha256Chunks(&failsUpdate, Reader(5), &hex, &error));
  EXPECT_EQ(hex, "");
  EXPECT_EQ(error, "the digest failed");
  EXPECT_FALSE(failsUpdate.finished_) << "a digest of what came before the failure was made";

  // Ten updates are more than the five chunks need, so only Finish can fail here.
  FailingDigest failsFinish(10, true);
  EXPECT_FALSE(Sha256Chunks(&failsFinish, Reader(5), &hex, &error));
  EXPECT_EQ(hex, "");

  // A null digest is what NewSha256 gives when its setup fails; it must be reported, not
  // dereferenced.
  EXPECT_FALSE(Sha256Chunks(nullptr, Reader(5), &hex, &error));
  EXPECT_EQ(hex, "");
}

TEST(Sha256Test, HashesAFileByItsUtf8Name) {
  // The clock's ticks in the name keep runs from sharing a folder, and the letters beyond ASCII
  // exercise the path conversion.
  const fs::path dir =
      fs::temp_directory_path() /
      Path(u8"tvx-sha256-Жанна-" +
           std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  fs::create_directories(dir);
  const fs::path file = dir / Path(u8"José.bin");
  {
    // The block closes the stream, so all bytes are written out before the file is hashed.
    std::ofstream out(file, std::ios::binary);
    out << std::string(1000000, 'a');
  }
  std::string hex;
  std::string error;
  std::size_t read = 0;
  EXPECT_TRUE(Sha256File(file, &hex, &error, [&](std::size_t n) { read += n; })) << error;
  EXPECT_EQ(hex, kMillionA);
  // The chunk sizes reported must add up to the file's size.
  EXPECT_EQ(read, 1000000u);

  hex = "left over";
  EXPECT_FALSE(Sha256File(dir / "missing", &hex, &error));
  EXPECT_EQ(hex, "");
  EXPECT_FALSE(error.empty());
  std::error_code ec;
  // With ec a failed cleanup does not throw and so does not fail the test.
  fs::remove_all(dir, ec);
}

}  // namespace
}  // namespace tvxtool
