// MIME types, templates, style sheets and application properties, called
// through their exported functions.
#include <string>
#include <vector>

#include "support/store_test.h"
#include "tolvexstore.h"

namespace tvx_test {
namespace {

class ContentTest : public StoreTest {
 protected:
  std::string missing() { return Path("missing/x.db"); }
};

TEST_F(ContentTest, GetMimeTypesListsTheTable) {
  Exec("INSERT INTO MimeTypes VALUES ('txt', 'text/plain'), ('png', 'image/png')");
  Buffer out;
  int r = 0;
  auto c = Capture([&] { r = GetMimeTypes(out.data(), db_.c_str(), 0); });
  EXPECT_EQ(r, 0);
  // Column count, row count, then the rows, with FS between fields and RS between rows; there is
  // no RS after the last row.
  EXPECT_EQ(out.str(), "2" HS "2" HS "txt" FS "text/plain" RS "png" FS "image/png");
  EXPECT_EQ(c.out, "GetMimeTypes\n" + kStmtLines + kDbLines);
  EXPECT_TRUE(c.notices.empty());
}

TEST_F(ContentTest, GetMimeTypesFailureTexts) {
  Buffer out;
  EXPECT_EQ(GetMimeTypes(out.data(), db_.c_str(), 0), 0);
  // Three answers to tell apart: an empty table keeps its column count of 2, a missing table gives
  // "0" HS "0" without a closing HS, and a failed open puts its message in front of that. The
  // return value is 0 for all three.
  EXPECT_EQ(out.str(), "2" HS "0" HS);
  const std::string bare = DatabaseFrom("CREATE TABLE Other (X)", "bare.db");
  EXPECT_EQ(GetMimeTypes(out.data(), bare.c_str(), 0), 0);
  EXPECT_EQ(out.str(), "0" HS "0");
  EXPECT_EQ(GetMimeTypes(out.data(), missing().c_str(), 0), 0);
  EXPECT_EQ(out.str(), "unable to open database file0" HS "0");
}

TEST_F(ContentTest, GetMimeTypesTooLongLeavesBufferThenDeliversWithFlag1) {
  // Header "2" HS "1" HS plus the row: exactly 10000 bytes.
  const std::string type(10000 - 4 - 1 - 1, 'm');
  Exec("INSERT INTO MimeTypes VALUES ('x', '" + type + "')");
  Buffer out;
  // A result of 10000 bytes is already too long: its length comes back and the buffer is not
  // written. The type has 9994 characters, and the header, x and FS add 4 + 1 + 1. The larger
  // buffer has one byte more for the terminating null.
  EXPECT_EQ(GetMimeTypes(out.data(), db_.c_str(), 0), 10000);
  EXPECT_TRUE(out.untouched());
  Buffer big(10001);
  EXPECT_EQ(GetMimeTypes(big.data(), db_.c_str(), 1), 0);
  EXPECT_EQ(big.str(), "2" HS "1" HS "x" FS + type);
}

TEST_F(ContentTest, GetMimeTypeMatchesExactly) {
  Exec("INSERT INTO MimeTypes VALUES ('txt', 'text/plain'), ('txt', 'text/second'),"
       " ('o''brien', 'x/apostrophe')");
  // Two rows for txt yield the first one alone. Letter case counts and % is plain text here, so
  // TXT and % find nothing, and the apostrophe in o'brien does not end an SQL string.
  struct Case {
    const char* fileType;
    const char* expected;
  } cases[] = {{"txt", "text/plain"}, {"TXT", ""}, {"o'brien", "x/apostrophe"}, {"%", ""}};
  for (const Case& t : cases) {
    Buffer out(TVX_SHORT_OUTPUT_LIMIT);
    int r = -1;
    auto c = Capture([&] { r = GetMimeType(out.data(), t.fileType, db_.c_str(), 0); });
    EXPECT_EQ(r, 0);
    EXPECT_EQ(out.str(), t.expected) << t.fileType;
    EXPECT_EQ(c.out, "GetMimeType\n" + kStmtLines + kDbLines);
  }
}

TEST_F(ContentTest, GetMimeTypeFailuresAndLongValues) {
  Buffer out(TVX_SHORT_OUTPUT_LIMIT);
  const std::string bare = DatabaseFrom("CREATE TABLE Other (X)", "bare.db");
  EXPECT_EQ(GetMimeType(out.data(), "txt", bare.c_str(), 0), 0);
  // A missing table and a failed open both return 0, so the text is what tells them from a type
  // that was found.
  EXPECT_EQ(out.str(), "!NO VALUE!");
  EXPECT_EQ(GetMimeType(out.data(), "txt", missing().c_str(), 0), 0);
  EXPECT_EQ(out.str(), "DB Error: unable to open database file!NO VALUE!");

  Exec("INSERT INTO MimeTypes VALUES ('a', '" + std::string(499, 'a') + "'),"
       " ('b', '" + std::string(500, 'b') + "')");
  // The limit includes the terminating null: 499 characters fit and 500 do not. The too long value
  // gives its length as the return value, and flag 1 then delivers it to a buffer of 501.
  EXPECT_EQ(GetMimeType(out.data(), "a", db_.c_str(), 0), 0);
  EXPECT_EQ(out.str(), std::string(499, 'a'));
  EXPECT_EQ(GetMimeType(out.data(), "b", db_.c_str(), 0), 500);
  EXPECT_EQ(out.str(), "") << "emptied";
  Buffer big(501);
  EXPECT_EQ(GetMimeType(big.data(), "b", db_.c_str(), 1), 0);
  EXPECT_EQ(big.str(), std::string(500, 'b'));
}

TEST_F(ContentTest, StyleSheetAndTemplateRows) {
  Exec("INSERT INTO StyleSheets VALUES (3, 'plain', 'body{}');"
       "INSERT INTO Templates VALUES (7, 'page', '<p>');"
       "INSERT INTO TemplateTags VALUES (1, '[a]', 'A'), (2, '[b]', 'B'), (3, '[c]', NULL);");
  Buffer out;
  int r = -1;
  auto c = Capture([&] { r = GetStyleSheet(out.data(), "3", db_.c_str(), 0); });
  EXPECT_EQ(r, 0);
  EXPECT_EQ(out.str(), "3" HS "1" HS "3" FS "plain" FS "body{}");
  EXPECT_EQ(c.out, "GetStyleSheet\n" + kStmtLines + kDbLines);

  c = Capture([&] { r = GetTemplate(out.data(), "7", db_.c_str(), 0); });
  EXPECT_EQ(r, 0);
  EXPECT_EQ(out.str(), "3" HS "1" HS "7" FS "page" FS "<p>");
  EXPECT_EQ(c.out, "GetTemplate\n" + kStmtLines + kDbLines);

  EXPECT_EQ(GetTemplate(out.data(), "8", db_.c_str(), 0), 0);
  EXPECT_EQ(out.str(), "3" HS "0" HS);

  c = Capture([&] { r = GetTemplateTags(out.data(), db_.c_str(), 0); });
  EXPECT_EQ(r, 0);
  // A NULL column is written as the text "(null)", so the row keeps its three fields.
  EXPECT_EQ(out.str(), "3" HS "3" HS "1" FS "[a]" FS "A" RS "2" FS "[b]" FS "B" RS "3" FS "[c]" FS
                       "(null)");
  EXPECT_EQ(c.out, "GetTemplateTags\n" + kStmtLines + kDbLines);
}

TEST_F(ContentTest, TemplateTagsOfTwoColumns) {
  const std::string db = DatabaseFrom(
      "CREATE TABLE TemplateTags (Tag, Value);"
      "INSERT INTO TemplateTags VALUES ('a', '1'), ('b', '2'), ('c', '3');",
      "tags.db");
  Buffer out;
  EXPECT_EQ(GetTemplateTags(out.data(), db.c_str(), 0), 0);
  // The 2 in the header comes from this table's own columns; the reference table gives 3.
  EXPECT_EQ(out.str(), "2" HS "3" HS "a" FS "1" RS "b" FS "2" RS "c" FS "3");
}

TEST_F(ContentTest, TemplateFailureAnswers) {
  const std::string bare = DatabaseFrom("CREATE TABLE Other (X)", "bare.db");
  Buffer out;
  int r = -1;
  auto c = Capture([&] { r = GetTemplate(out.data(), "1", bare.c_str(), 0); });
  EXPECT_EQ(r, 0);
  EXPECT_EQ(out.str(), "0" HS "0");
  // A missing table leaves no statement lines in the transcript, while the database lines still
  // come.
  EXPECT_EQ(c.out, "GetTemplate\n" + kDbLines);
  EXPECT_EQ(GetTemplateTags(out.data(), bare.c_str(), 0), 0);
  EXPECT_EQ(out.str(), "0" HS "0");

  // Templates and tags answer a failed open with -1 and the message alone. The style sheet returns
  // 0 and adds "0" HS "0" to the message, so its return value does not show the failure.
  EXPECT_EQ(GetTemplate(out.data(), "1", missing().c_str(), 0), -1);
  EXPECT_EQ(out.str(), "unable to open database file");
  EXPECT_EQ(GetTemplateTags(out.data(), missing().c_str(), 0), -1);
  EXPECT_EQ(out.str(), "unable to open database file");
  EXPECT_EQ(GetStyleSheet(out.data(), "1", missing().c_str(), 0), 0);
  EXPECT_EQ(out.str(), "unable to open database file0" HS "0");
}

TEST_F(ContentTest, LongTemplateIsLeftAsIsButLongStyleSheetEmpties) {
  const std::string content(10000, 'c');
  Exec("INSERT INTO Templates VALUES (1, 'big', '" + content + "');"
       "INSERT INTO StyleSheets VALUES (1, 'big', '" + content + "');");
  const std::string expected = "3" HS "1" HS "1" FS "big" FS + content;
  // 4 bytes of header, 6 for id, name and their separators, and 10000 of content make 10010.
  const int length = static_cast<int>(expected.size());
  Buffer out;
  EXPECT_EQ(GetTemplate(out.data(), "1", db_.c_str(), 0), length);
  // This has to be checked before GetStyleSheet runs on the same buffer, as that call empties it.
  EXPECT_TRUE(out.untouched());
  EXPECT_EQ(GetStyleSheet(out.data(), "1", db_.c_str(), 0), length);
  EXPECT_EQ(out.str(), "");
  Buffer big(expected.size() + 1);
  EXPECT_EQ(GetTemplate(big.data(), "1", db_.c_str(), 1), 0);
  EXPECT_EQ(big.str(), expected);
  EXPECT_EQ(GetStyleSheet(big.data(), "1", db_.c_str(), 1), 0);
  EXPECT_EQ(big.str(), expected);
}

TEST_F(ContentTest, SetPropertyValueTrimsAndTraces) {
  int r = 0;
  auto c = Capture([&] { r = SetPropertyValue("Theme", "  dark  blue \n", db_.c_str()); });
  // The return value is the id of the new row, so the calls in this test count 1, 2, 3. White
  // space goes from both ends of the value while the two spaces inside stay, and a value of white
  // space alone is stored empty.
  EXPECT_EQ(r, 1);
  EXPECT_EQ(c.out,
            "Library: SetPropertyValue SQL Statement is: INSERT INTO AppProperties (Name, Value) "
            "VALUES (?1, ?2)\nSetPropertyValue\n" +
                kStmtLines + kDbLines);
  EXPECT_EQ(SetPropertyValue("Quote", "it's \"so\"", db_.c_str()), 2);
  EXPECT_EQ(SetPropertyValue("Blank", " \t\r\n ", db_.c_str()), 3);
  EXPECT_EQ(Select("SELECT Name, Value FROM AppProperties ORDER BY PropertyID"),
            (Rows{{"Theme", "dark  blue"}, {"Quote", "it's \"so\""}, {"Blank", ""}}));
}

TEST_F(ContentTest, SetPropertyValueFailures) {
  const std::string bare = DatabaseFrom("CREATE TABLE Other (X)", "bare.db");
  const std::string sql = "INSERT INTO AppProperties (Name, Value) VALUES (?1, ?2)";
  int r = -1;
  auto c = Capture([&] { r = SetPropertyValue("a", "b", bare.c_str()); });
  EXPECT_EQ(r, 0);
  // All three failures return 0 and differ in their notices: a missing table reports
  // SQLITE_MISUSE, a broken UNIQUE constraint SQLITE_ERROR, and a failed open nothing.
  EXPECT_EQ(c.notices, std::vector<Notice>{StatementNotice("SQLITE_MISUSE ", sql)});

  const std::string unique = DatabaseFrom(
      "CREATE TABLE AppProperties (Name TEXT UNIQUE, Value TEXT)", "unique.db");
  EXPECT_EQ(SetPropertyValue("a", "1", unique.c_str()), 1);
  c = Capture([&] { r = SetPropertyValue("a", "2", unique.c_str()); });
  EXPECT_EQ(r, 0);
  EXPECT_EQ(c.notices, std::vector<Notice>{StatementNotice("SQLITE_ERROR ", sql)});

  c = Capture([&] { r = SetPropertyValue("a", "b", missing().c_str()); });
  EXPECT_EQ(r, 0);
  EXPECT_TRUE(c.notices.empty());
}

TEST_F(ContentTest, GetPropertyValueReadsEveryStoredValue) {
  SetPropertyValue("Name", "first", db_.c_str());
  SetPropertyValue("Name", "second", db_.c_str());
  // The leading space of a name is kept, unlike that of a value, so this is a property apart from
  // Name.
  SetPropertyValue(" Name", "other", db_.c_str());
  Exec("INSERT INTO AppProperties (Name, Value) VALUES ('Null', NULL)");
  struct Case {
    const char* name;
    // Values under one name are joined with nothing between them: first and second give
    // firstsecond. A name that was not stored gives an empty text and still returns 0.
    const char* expected;
  } cases[] = {{"Name", "firstsecond"}, {" Name", "other"}, {"name", ""},
               {"Null", "(null)"},     {"Nope", ""}};
  for (const Case& t : cases) {
    Buffer out(TVX_SHORT_OUTPUT_LIMIT);
    int r = -1;
    auto c = Capture([&] { r = GetPropertyValue(out.data(), t.name, db_.c_str()); });
    EXPECT_EQ(r, 0) << t.name;
    EXPECT_EQ(out.str(), t.expected) << t.name;
    EXPECT_EQ(c.out, "GetPropertyValue\n" + kStmtLines + kDbLines);
  }
}

TEST_F(ContentTest, GetPropertyValueFailuresAndOverlongValues) {
  Buffer out(TVX_SHORT_OUTPUT_LIMIT);
  const std::string bare = DatabaseFrom("CREATE TABLE Other (X)", "bare.db");
  // Unlike GetMimeType, this returns -1 for both failures, and the text after a failed open does
  // not end in !NO VALUE!.
  EXPECT_EQ(GetPropertyValue(out.data(), "a", bare.c_str()), -1);
  EXPECT_EQ(out.str(), "!NO VALUE!");
  EXPECT_EQ(GetPropertyValue(out.data(), "a", missing().c_str()), -1);
  EXPECT_EQ(out.str(), "unable to open database file");

  SetPropertyValue("fits", std::string(499, 'f').c_str(), db_.c_str());
  EXPECT_EQ(GetPropertyValue(out.data(), "fits", db_.c_str()), 0);
  EXPECT_EQ(out.str(), std::string(499, 'f'));
  // 250 + 250: the run of values no longer fits the 500-byte buffer.
  SetPropertyValue("run", std::string(250, 'r').c_str(), db_.c_str());
  SetPropertyValue("run", std::string(250, 'r').c_str(), db_.c_str());
  // One byte beyond the limit gives room to notice an overrun. An empty str() means a null at byte
  // 0, and byte 1 still holding the fill character shows that the joined values were not left
  // behind that null.
  Buffer guarded(TVX_SHORT_OUTPUT_LIMIT + 1);
  EXPECT_EQ(GetPropertyValue(guarded.data(), "run", db_.c_str()), -1);
  EXPECT_EQ(guarded.str(), "");
  EXPECT_EQ(guarded.bytes[1], '#');
}

}  // namespace
}  // namespace tvx_test
