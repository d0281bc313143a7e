// Thumbnails: base64 encoding, storing and reading back.
#include <string>
#include <vector>

#include "items/thumbnails.h"
#include "support/store_test.h"
#include "tolvexstore.h"

namespace tvx_test {
namespace {

// Checks the base64 encoder directly, then the two functions that store an image as base64 text
// and read that text back by hash. Encode wraps the encoder for strings and also supplies the
// expected text for the round trip. The storing function returns nothing, so its tests read the
// row back through Stored and inspect the trace and notices.
std::string Encode(const std::string& bytes) {
  return tvx::items::Base64Encode(reinterpret_cast<const unsigned char*>(bytes.data()),
                                  bytes.size());
}

TEST(Base64, KnownVectors) {
  struct Case {
    const char* bytes;
    const char* text;
  } cases[] = {{"", ""},          {"f", "Zg=="},         {"fo", "Zm8="},
               {"foo", "Zm9v"},   {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},
               {"foobar", "Zm9vYmFy"}};
  // The cases cover the three padding lengths. For "f", 0x66, the first six bits give 25 (Z), the
  // remaining two padded with zeros give 32 (g), and "==" fills the group.
  for (const Case& t : cases) EXPECT_EQ(Encode(t.bytes), t.text) << t.bytes;
}

TEST(Base64, EveryByteValue) {
  std::string bytes;
  for (int b = 0; b < 256; ++b) bytes.push_back(static_cast<char>(b));
  // 256 bytes make 85 groups of three and one byte left over, so the text has 344 characters and
  // ends in "==".
  EXPECT_EQ(Encode(bytes),
            "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4OTo7PD0+"
            "P0BBQkNERUZHSElKS0xNTk9QUVJTVFVWV1hZWltcXV5fYGFiY2RlZmdoaWprbG1ub3BxcnN0dXZ3eHl6e3x9"
            "fn+AgYKDhIWGh4iJiouMjY6PkJGSk5SVlpeYmZqbnJ2en6ChoqOkpaanqKmqq6ytrq+wsbKztLW2t7i5uru8"
            "vb6/wMHCw8TFxsfIycrLzM3Oz9DR0tPU1dbX2Nna29zd3t/g4eLj5OXm5+jp6uvs7e7v8PHy8/T19vf4+fr7"
            "/P3+/w==");
  EXPECT_EQ(Encode(std::string("\xff\xfe", 2)), "//4=");
  // The explicit length matters: built from the literal alone, the string would be empty.
  EXPECT_EQ(Encode(std::string("\0\0\0\0", 4)), "AAAAAA==");
}

class ThumbNailTest : public StoreTest {
 protected:
  // Item 1 starts with values that a call storing nothing must leave in place.
  void SetUp() override {
    StoreTest::SetUp();
    Exec("INSERT INTO Items (ID, TUserID, FileHash, ThumbNail, ThumbNailSize) VALUES"
         " (1, 'alice', 'h1', 'old', '9'), (2, 'alice', 'h2', NULL, NULL)");
  }
  Rows Stored(int id) {
    return Select("SELECT ThumbNail, ThumbNailSize FROM Items WHERE ID = " + std::to_string(id));
  }
  std::string missing() { return Path("missing/x.db"); }
};

// Must equal the SQL in the library character for character, since the expected notice quotes it.
const std::string kUpdateSql = "UPDATE Items SET ThumbNail = ?1, ThumbNailSize = ?2 WHERE ID = ?3";

TEST_F(ThumbNailTest, SetThumbNailStoresTextAndSize) {
  struct Case {
    std::string bytes;
    int count;
    const char* text;
    // The size column holds the count as passed, even -2, while a count of zero or less stores an
    // empty text. A count of 1 encodes just the "a" of "abc".
    const char* size;
  } cases[] = {{std::string("\0\xff\x80", 3), 3, "AP+A", "3"},
               {"abc", 1, "YQ==", "1"},
               {"abc", 0, "", "0"},
               {"abc", -2, "", "-2"}};
  for (const Case& t : cases) {
    auto c = Capture([&] { SetThumbNail(db_.c_str(), 1, t.bytes.data(), t.count); });
    EXPECT_EQ(c.out, "SetThumbNail\n" + kStmtLines + kDbLines);
    EXPECT_TRUE(c.notices.empty());
    EXPECT_EQ(Stored(1), (Rows{{t.text, t.size}})) << t.count;
  }
  // A null image is accepted when the count is 0.
  SetThumbNail(db_.c_str(), 1, nullptr, 0);
  EXPECT_EQ(Stored(1), (Rows{{"", "0"}}));
}

TEST_F(ThumbNailTest, SetThumbNailWithoutImageOrRowStoresNothing) {
  auto c = Capture([&] { SetThumbNail(db_.c_str(), 1, nullptr, 5); });
  // The trace stops at the function name: a null image with a positive count returns before the
  // database is opened.
  EXPECT_EQ(c.out, "SetThumbNail\n");
  EXPECT_EQ(Stored(1), (Rows{{"old", "9"}}));

  c = Capture([&] { SetThumbNail(db_.c_str(), 99, "abc", 3); });
  EXPECT_TRUE(c.notices.empty());
  // "YWJj" is the encoding of "abc". An unknown id changes no row and raises no notice.
  EXPECT_EQ(Select("SELECT COUNT(*) FROM Items WHERE ThumbNail = 'YWJj'"), Rows{{"0"}});
}

TEST_F(ThumbNailTest, SetThumbNailFailuresShowOnlyTheStatementNotice) {
  const std::string bare = DatabaseFrom("CREATE TABLE Other (X)", "bare.db");
  const std::string paths[] = {bare, missing()};
  for (const std::string& path : paths) {
    auto c = Capture([&] { SetThumbNail(path.c_str(), 1, "abc", 3); });
    EXPECT_EQ(c.out, "SetThumbNail\n" + kDbLines);
    // Both databases give the same single notice, so a failed open is not reported separately.
    EXPECT_EQ(c.notices, std::vector<Notice>{StatementNotice("SQLITE_MISUSE ", kUpdateSql)});
  }
}

TEST_F(ThumbNailTest, GetThumbNailReturnsTheStoredText) {
  std::string image;
  // Steps of 7 pass through all 256 byte values, because 7 and 256 share no factor.
  for (int k = 0; k < 7497; ++k) image.push_back(static_cast<char>(k * 7));
  SetThumbNail(db_.c_str(), 1, image.data(), static_cast<int>(image.size()));
  Buffer out;
  int r = -1;
  auto c = Capture([&] { r = GetThumbNail(out.data(), "h1", db_.c_str(), 0); });
  EXPECT_EQ(r, 0);
  EXPECT_EQ(out.str(), Encode(image));
  // 7497 bytes are 2499 groups of three, hence 9996 characters, which still fit the default
  // buffer.
  EXPECT_EQ(out.str().size(), 9996u);
  EXPECT_EQ(c.out, "GetThumbNail\n" + kStmtLines + kDbLines);

  // A NULL thumbnail and an unknown hash give the same text and return code, so a caller cannot
  // tell them apart.
  EXPECT_EQ(GetThumbNail(out.data(), "h2", db_.c_str(), 0), 0);
  EXPECT_EQ(out.str(), "(null)");
  EXPECT_EQ(GetThumbNail(out.data(), "none", db_.c_str(), 0), 0);
  EXPECT_EQ(out.str(), "(null)");
}

TEST_F(ThumbNailTest, GetThumbNailLeavesTheBufferForALongText) {
  const std::string text(10001, 'Q');
  Exec("UPDATE Items SET ThumbNail = '" + text + "' WHERE ID = 1");
  Buffer out;
  EXPECT_EQ(GetThumbNail(out.data(), "h1", db_.c_str(), 0), 10001);
  // Unlike the listings, which empty the buffer when the text is too long, this function does not
  // write to it at all.
  EXPECT_TRUE(out.untouched());
  Buffer big(10002);
  EXPECT_EQ(GetThumbNail(big.data(), "h1", db_.c_str(), 1), 0);
  EXPECT_EQ(big.str(), text);
}

TEST_F(ThumbNailTest, GetThumbNailFailures) {
  const std::string bare = DatabaseFrom("CREATE TABLE Other (X)", "bare.db");
  Buffer out;
  int r = 0;
  auto c = Capture([&] { r = GetThumbNail(out.data(), "h1", bare.c_str(), 0); });
  // Here a failure is visible in the return code, while the buffer holds a marker or the open
  // error.
  EXPECT_EQ(r, -1);
  EXPECT_EQ(out.str(), "!NO VALUE!");
  EXPECT_EQ(c.out, "GetThumbNail\n" + kDbLines);
  c = Capture([&] { r = GetThumbNail(out.data(), "h1", missing().c_str(), 0); });
  EXPECT_EQ(r, -1);
  EXPECT_EQ(out.str(), "unable to open database file");
  EXPECT_EQ(c.out, "GetThumbNail\n" + kDbLines);
}

}  // namespace
}  // namespace tvx_test
