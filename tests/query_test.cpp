// The query routines, the output-buffer protocol and the small text rules.
#include <climits>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string_view>
#include <utility>

#include "core/output.h"
#include "core/query.h"
#include "core/remembered_lengths.h"
#include "core/text.h"
#include "support/store_test.h"

namespace tvx_test {
namespace {

using tvx::Param;
using tvx::ParamList;

class QueryTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    Exec(
        "CREATE TABLE One (V TEXT);"
        "CREATE TABLE Three (A, B, C);"
        "INSERT INTO Three VALUES ('a', NULL, 'c'), ('d', 'e', 'f');"
        "CREATE TABLE Pairs (K, V);"
        "INSERT INTO Pairs VALUES ('k1', 'v1'), ('k2', 'v2'), ('k3', 'v3');");
  }
  std::string Text(const char* sql, const ParamList& params = {}, char sep = tvx::kHeaderSep,
                   const std::string& path = "") {
    std::string text;
    last_ = Capture(
        [&] { text = tvx::QueryToText(sql, params, (path.empty() ? db_ : path).c_str(), sep); });
    return text;
  }
  std::string Single(const char* sql, const ParamList& params = {}, const std::string& path = "") {
    std::string text;
    last_ = Capture(
        [&] { text = tvx::QuerySingleValue(sql, params, (path.empty() ? db_ : path).c_str()); });
    return text;
  }
  Captured last_;
};

TEST_F(QueryTest, QueryToTextForms) {
  EXPECT_EQ(Text("SELECT V FROM One"), "1" HS "0" HS);
  EXPECT_EQ(Text("SELECT * FROM Three"), "3" HS "2" HS "a" FS "(null)" FS "c" RS "d" FS "e" FS "f");
  EXPECT_EQ(Text("SELECT * FROM Three", {}, tvx::kRowSep),
            "3" RS "2" RS "a" FS "(null)" FS "c" RS "d" FS "e" FS "f");
  EXPECT_EQ(Text("SELECT * FROM Missing"), "0" HS "0");
  EXPECT_EQ(Text("SELECT K FROM Pairs WHERE V = ?1", {Param::Text("v2")}), "1" HS "1" HS "k2");
  EXPECT_EQ(Text("SELECT * FROM One", {}, tvx::kHeaderSep, Path("missing/x.db")),
            "unable to open database file0" HS "0");
}

TEST_F(QueryTest, QueryToTextNeverRunsAWrite) {
  EXPECT_EQ(Text("UPDATE Pairs SET V = 'changed'"), "0" HS "0");
  EXPECT_EQ(Select("SELECT count(*) FROM Pairs WHERE V = 'changed'"), Rows{{"0"}});
}

TEST_F(QueryTest, QueryToTextWritesOnlyDestructorLines) {
  Text("SELECT * FROM Three");
  EXPECT_EQ(last_.out, kStmtLines + kDbLines);
  Text("SELECT * FROM Missing");
  EXPECT_EQ(last_.out, kDbLines);
  EXPECT_TRUE(last_.notices.empty());
}

TEST_F(QueryTest, SingleValueForms) {
  EXPECT_EQ(Single("SELECT V FROM Pairs"), "v1");
  EXPECT_EQ(Single("SELECT K, V FROM Pairs"), "k1");
  EXPECT_EQ(Single("SELECT B FROM Three WHERE A = 'a'"), "(null)");
  EXPECT_EQ(Single("SELECT V FROM One"), "");
  EXPECT_EQ(Single("SELECT V FROM Missing"), "!NO VALUE!");
  EXPECT_EQ(Single("SELECT V FROM One", {}, Path("missing/x.db")),
            "DB Error: unable to open database file!NO VALUE!");
}

TEST_F(QueryTest, ReadSingleValueTellsFailureTextsFromValues) {
  Exec("INSERT INTO One VALUES ('!NO VALUE!')");
  struct Case {
    const char* sql;
    std::string path;
    bool read;
    const char* text;
  } cases[] = {
      {"SELECT V FROM One", db_, true, "!NO VALUE!"},
      {"SELECT V FROM One WHERE V = 'none'", db_, true, ""},
      {"SELECT V FROM Missing", db_, false, "!NO VALUE!"},
      {"SELECT V FROM One", Path("missing/x.db"), false,
       "DB Error: unable to open database file!NO VALUE!"},
  };
  for (const Case& t : cases) {
    tvx::SingleValue value;
    Capture([&] { value = tvx::ReadSingleValue(t.sql, {}, t.path.c_str()); });
    EXPECT_EQ(value.read, t.read) << t.sql;
    EXPECT_EQ(value.text, t.text) << t.sql;
    EXPECT_EQ(value.text, Single(t.sql, {}, t.path)) << t.sql;
  }
}

TEST_F(QueryTest, SingleValueCutsOnlyWhereSeveralRowsOrColumnsCameBack) {
  Exec(
      "CREATE TABLE S (V, W);"
      "INSERT INTO S VALUES ('a' || char(29) || 'b', 'x' || char(30) || 'y');");
  // One row: a row separator inside the value stays.
  EXPECT_EQ(Single("SELECT V FROM S"), "a" RS "b");
  // One column: a field separator inside the value stays.
  EXPECT_EQ(Single("SELECT W FROM S"), "x" FS "y");
  // Several columns: cut at the first field separator.
  EXPECT_EQ(Single("SELECT W, V FROM S"), "x");
  Exec("INSERT INTO S VALUES ('second', 'row')");
  // Several rows: cut at the first row separator.
  EXPECT_EQ(Single("SELECT V FROM S ORDER BY rowid"), "a");
}

// Found, absent and failed apart: every id an int holds is found, 0 and
// negative ones included; one no int holds fails rather than name another.
TEST_F(QueryTest, GetRecordIdTellsFoundAbsentAndFailed) {
  Exec("CREATE TABLE R (V); INSERT INTO R VALUES ('12abc'), ('99');");
  enum Answer { kAbsent, kFailed, kFound };
  struct Case {
    const char* sql;
    Answer answer;
    int id;
  } cases[] = {
      {"SELECT V FROM R", kFound, 12},
      {"SELECT V FROM R WHERE V = '99'", kFound, 99},
      {"SELECT V FROM R WHERE V = 'none'", kAbsent, 0},
      {"SELECT V FROM Missing", kAbsent, 0},
      {"SELECT 'abc'", kAbsent, 0},
      {"SELECT NULL", kAbsent, 0},
      {"SELECT ' -42x'", kFound, -42},
      {"SELECT 0", kFound, 0},
      {"SELECT -3", kFound, -3},
      {"SELECT 2147483647", kFound, INT_MAX},
      {"SELECT -2147483648", kFound, INT_MIN},
      {"SELECT 2147483648", kFailed, 0},
      {"SELECT -2147483649", kFailed, 0},
      {"SELECT 1099511627776", kFailed, 0},
      {"SELECT -1099511627776", kFailed, 0},
      {"SELECT '99999999999999999999999'", kFailed, 0},
  };
  for (const Case& t : cases) {
    tvx::Lookup id = tvx::Lookup::Failed();
    auto c = Capture([&] { id = tvx::GetRecordID(t.sql, {}, db_.c_str()); });
    EXPECT_EQ(id.IsFound(), t.answer == kFound) << t.sql;
    EXPECT_EQ(id.IsAbsent(), t.answer == kAbsent) << t.sql;
    EXPECT_EQ(id.IsFailed(), t.answer == kFailed) << t.sql;
    if (id.IsFound()) {
      EXPECT_EQ(id.Id(), t.id) << t.sql;
    }
    EXPECT_EQ(c.out.rfind("GetRecordID\n", 0), 0u) << c.out;
  }
}

TEST_F(QueryTest, GetRecordIdOnUnopenableDatabase) {
  tvx::Lookup id = tvx::Lookup::Found(1);
  const std::string path = Path("missing/x.db");
  auto c = Capture([&] { id = tvx::GetRecordID("SELECT 1", {}, path.c_str()); });
  EXPECT_TRUE(id.IsFailed());
  EXPECT_EQ(c.out, "GetRecordID\nError: unable to open database file\n" + kDbLines);
}

// Long bodies grow in pieces: wherever the piece boundaries fall, every
// layout reads as if it had been built in one string.
TEST_F(QueryTest, ReadRowsKeepsLongBodiesWhole) {
  struct Shape {
    int rows;
    int valueBytes;
  } shapes[] = {{1, 4000}, {3, 4095}, {2000, 37}, {40000, 50}, {1, 3 << 20}, {3, (1 << 20) + 7}};
  struct Layout {
    tvx::RowLayout layout;
    const char* before;   // ahead of every row but the first
    const char* first;    // ahead of the first row
    const char* after;    // behind every row
    const char* between;  // between the two fields
  } layouts[] = {{tvx::RowLayout::kJoined, RS, "", "", FS},
                 {tvx::RowLayout::kPrefixed, RS, RS, "", FS},
                 {tvx::RowLayout::kTerminated, "", "", RS, FS},
                 {tvx::RowLayout::kConcatenated, "", "", "", ""}};
  for (const Shape& s : shapes) {
    Exec(
        "DROP TABLE IF EXISTS Long; CREATE TABLE Long (K INTEGER, V TEXT);"
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " +
        std::to_string(s.rows - 1) + ") INSERT INTO Long SELECT i, printf('%.*c', " +
        std::to_string(s.valueBytes) + ", char(97 + i % 26)) FROM n");
    for (const Layout& l : layouts) {
      std::string expected;
      for (int i = 0; i < s.rows; ++i) {
        expected.append(i == 0 ? l.first : l.before)
            .append(std::to_string(i))
            .append(l.between)
            .append(static_cast<std::size_t>(s.valueBytes), static_cast<char>('a' + i % 26))
            .append(l.after);
      }
      tvx::Rows rows;
      Capture([&] {
        tvx::CDbSQLite db;
        ASSERT_TRUE(db.Open(db_.c_str()));
        auto statement = db.Prepare("SELECT K, V FROM Long ORDER BY K");
        rows = tvx::ReadRows(*statement, l.layout);
      });
      EXPECT_EQ(rows.count, s.rows);
      EXPECT_EQ(rows.body.size(), expected.size()) << s.rows << " x " << s.valueBytes;
      EXPECT_TRUE(rows.body == expected) << s.rows << " x " << s.valueBytes;
    }
  }
}

TEST(OutputProtocol, CopiesWhatFitsAndReportsTheRest) {
  using tvx::Overflow;
  struct Case {
    std::size_t length;
    int flag;
    std::size_t limit;
    Overflow overflow;
    int expected;
    bool copied;
    bool emptied;
  } cases[] = {
      {9999, 0, 10000, Overflow::kEmpty, 0, true, false},
      {10000, 0, 10000, Overflow::kEmpty, 10000, false, true},
      {10000, 0, 10000, Overflow::kLeave, 10000, false, false},
      {10000, 1, 10000, Overflow::kEmpty, 0, true, false},
      {10000, 2, 10000, Overflow::kEmpty, 10000, false, true},  // any other flag acts as 0
      {10000, -1, 10000, Overflow::kLeave, 10000, false, false},
      {499, 0, 500, Overflow::kEmpty, 0, true, false},
      {500, 0, 500, Overflow::kEmpty, 500, false, true},
      {0, 0, 500, Overflow::kLeave, 0, true, false},
  };
  for (const Case& t : cases) {
    std::string text(t.length, 'x');
    std::vector<char> buffer(t.length + 16, '#');
    int result = tvx::HandOver({buffer.data(), t.flag, t.limit, t.overflow}, text);
    EXPECT_EQ(result, t.expected) << t.length << " flag " << t.flag;
    if (t.copied) {
      EXPECT_EQ(std::string(buffer.data()), text);
    } else if (t.emptied) {
      EXPECT_EQ(buffer[0], '\0');
      EXPECT_EQ(buffer[1], '#');
    } else {
      EXPECT_EQ(buffer[0], '#');
    }
  }
}

// Calls in order on this thread: an answer bounds the flag-1 call of the
// same function and arguments that follows it, and only that one.
TEST(OutputProtocol, FlagOneNeverCopiesMoreThanTheLastLengthAnswer) {
  using tvx::SizeQueried;
  struct Step {
    SizeQueried which;
    int flag;
    std::size_t length;
    int expected;  // 0 copied, else the length answered with nothing copied
    int argument = 0;
  };
  const std::vector<std::vector<Step>> sequences = {
      // the text grew between the calls: asked again, then copied
      {{SizeQueried::kListItems, 0, 12000, 12000},
       {SizeQueried::kListItems, 1, 12500, 12500},
       {SizeQueried::kListItems, 1, 12500, 0}},
      // it shrank or stayed: copied
      {{SizeQueried::kListItems, 0, 12000, 12000}, {SizeQueried::kListItems, 1, 11000, 0}},
      {{SizeQueried::kGetThumbNail, 0, 12000, 12000}, {SizeQueried::kGetThumbNail, 1, 12000, 0}},
      // no length answer before it: the caller sized its buffer itself
      {{SizeQueried::kListItems, 1, 50000, 0}},
      // the bound is used up by the flag-1 call that follows it
      {{SizeQueried::kListItems, 0, 12000, 12000},
       {SizeQueried::kListItems, 1, 100, 0},
       {SizeQueried::kListItems, 1, 50000, 0}},
      // a text that fits bounds the next flag-1 call by the buffer it fitted
      {{SizeQueried::kListItems, 0, 9999, 0},
       {SizeQueried::kListItems, 1, 10000, 10000},
       {SizeQueried::kListItems, 1, 10000, 0}},
      {{SizeQueried::kGetMimeTypes, 0, 12000, 12000},
       {SizeQueried::kGetMimeTypes, 0, 100, 0},
       {SizeQueried::kGetMimeTypes, 1, 12001, 12001},
       {SizeQueried::kGetMimeTypes, 1, 12001, 0}},
      // each export has a bound of its own
      {{SizeQueried::kListItems, 0, 20000, 20000},
       {SizeQueried::kListContacts, 0, 11000, 11000},
       {SizeQueried::kListItems, 1, 20000, 0},
       {SizeQueried::kListContacts, 1, 11001, 11001},
       {SizeQueried::kListContacts, 1, 11001, 0}},
      // and so has each list of arguments: two callers that alternate
      {{SizeQueried::kListContacts, 0, 12000, 12000, 1},
       {SizeQueried::kListContacts, 0, 11000, 11000, 2},
       {SizeQueried::kListContacts, 1, 11000, 0, 2},
       {SizeQueried::kListContacts, 1, 12500, 12500, 1},
       {SizeQueried::kListContacts, 1, 12500, 0, 1}},
      // without a size query the limit is the only bound
      {{SizeQueried::kNone, 0, 600, 600}, {SizeQueried::kNone, 1, 700, 0}},
  };
  for (std::size_t s = 0; s < sequences.size(); ++s) {
    for (std::size_t k = 0; k < sequences[s].size(); ++k) {
      const Step& t = sequences[s][k];
      const std::string text(t.length, 'x');
      std::vector<char> buffer(t.length + 16, '#');
      const tvx::Output out =
          tvx::LeftAsIs(tvx::CallOf(t.which, t.argument), buffer.data(), t.flag,
                        t.which == SizeQueried::kNone ? 500 : tvx::kOutputLimit);
      EXPECT_EQ(tvx::HandOver(out, text), t.expected) << "sequence " << s << " step " << k;
      if (t.expected == 0) {
        EXPECT_TRUE(std::string(buffer.data()) == text) << "sequence " << s << " step " << k;
      } else if (t.flag == 1) {
        // Emptied even for an export that leaves its buffer as is with flag 0:
        // a caller that ignores the answer must not read a fresh buffer's bytes.
        EXPECT_EQ(buffer[0], '\0') << "sequence " << s << " step " << k;
        EXPECT_EQ(buffer[1], '#') << "sequence " << s << " step " << k;
      } else {
        EXPECT_EQ(buffer[0], '#') << "sequence " << s << " step " << k;
      }
    }
  }
}

// The bound is taken when the flag-1 call starts: a pair of the same call
// made meanwhile (from a notice's message loop) cannot take it away.
TEST(OutputProtocol, AFlagOneCallKeepsTheBoundItStartedWith) {
  const tvx::CallKey call = tvx::CallOf(tvx::SizeQueried::kListItems, "alice", 1);
  std::vector<char> buffer(20000, '#');
  auto handOver = [&](int flag, std::size_t length) {
    return tvx::HandOver(tvx::Emptied(call, buffer.data(), flag, tvx::kOutputLimit),
                         std::string(length, 'x'));
  };
  ASSERT_EQ(handOver(0, 12000), 12000);
  const tvx::Output outer = tvx::Emptied(call, buffer.data(), 1, tvx::kOutputLimit);
  EXPECT_EQ(handOver(0, 13000), 13000);
  EXPECT_EQ(handOver(1, 13000), 0);
  buffer.assign(buffer.size(), '#');
  EXPECT_EQ(tvx::HandOver(outer, std::string(13000, 'x')), 13000);
  EXPECT_EQ(buffer[0], '\0');
  EXPECT_EQ(buffer[1], '#');
}

// Calls are told apart by every argument, none of which runs into the next.
TEST(OutputProtocol, CallKeysTellArgumentListsApart) {
  using tvx::CallOf;
  using tvx::SizeQueried;
  const char* none = nullptr;
  EXPECT_EQ(CallOf(SizeQueried::kListItems, "alice", 1).hash,
            CallOf(SizeQueried::kListItems, std::string("alice").c_str(), 1).hash);
  const std::pair<tvx::CallKey, tvx::CallKey> differing[] = {
      {CallOf(SizeQueried::kListItems, "alice", 1), CallOf(SizeQueried::kListContacts, "alice", 1)},
      {CallOf(SizeQueried::kListItems, "alice", 1), CallOf(SizeQueried::kListItems, "alice", 2)},
      {CallOf(SizeQueried::kListItems, "ab", "c"), CallOf(SizeQueried::kListItems, "a", "bc")},
      {CallOf(SizeQueried::kListItems, "", "a"), CallOf(SizeQueried::kListItems, "a", "")},
      {CallOf(SizeQueried::kListItems, none), CallOf(SizeQueried::kListItems, "")},
      {CallOf(SizeQueried::kListItems, 0), CallOf(SizeQueried::kListItems, "")},
      {CallOf(SizeQueried::kListItems, 1, 256), CallOf(SizeQueried::kListItems, 256, 1)},
  };
  for (std::size_t k = 0; k < std::size(differing); ++k) {
    EXPECT_NE(differing[k].first.hash, differing[k].second.hash) << "pair " << k;
  }
}

// The table of one thread: an entry bounds one call, and a full table
// forgets the entry stored least recently.
TEST(OutputProtocol, RememberedLengthsForgetTheLeastRecentlyStored) {
  constexpr std::uint64_t kEntries = tvx::RememberedLengths::kEntries;
  tvx::RememberedLengths table{};
  EXPECT_FALSE(table.Take(0).has_value());
  for (std::uint64_t key = 0; key < kEntries; ++key) table.Store(key, 100 + static_cast<int>(key));
  table.Store(0, 500);  // stored again: now the most recent
  table.Store(kEntries, 900);
  EXPECT_FALSE(table.Take(1).has_value()) << "the least recently stored stays";
  EXPECT_EQ(table.Take(0), 500);
  EXPECT_FALSE(table.Take(0).has_value()) << "taken twice";
  EXPECT_EQ(table.Take(kEntries), 900);
  for (std::uint64_t key = 2; key < kEntries; ++key) {
    EXPECT_EQ(table.Take(key), 100 + static_cast<int>(key)) << key;
  }
}

// No int can say how long such a text is: it fails on both flags and is
// never copied. The text is a length over a few real bytes; a copy would
// read far past them.
TEST(OutputProtocol, TextsOfIntMaxBytesOrMoreFail) {
  const char bytes[8] = "abcdefg";
  for (const std::size_t length :
       {static_cast<std::size_t>(INT_MAX), static_cast<std::size_t>(INT_MAX) + 1, SIZE_MAX / 2}) {
    for (const int flag : {0, 1}) {
      for (const tvx::Overflow overflow : {tvx::Overflow::kEmpty, tvx::Overflow::kLeave}) {
        char buffer[4] = {'#', '#', '#', '#'};
        const tvx::Output out{buffer, flag, tvx::kOutputLimit, overflow,
                              tvx::CallOf(tvx::SizeQueried::kListItems)};
        EXPECT_EQ(tvx::HandOver(out, std::string_view(bytes, length)), -1)
            << length << " flag " << flag;
        const bool emptied = flag == 1 || overflow == tvx::Overflow::kEmpty;
        EXPECT_EQ(buffer[0], emptied ? '\0' : '#') << length << " flag " << flag;
        EXPECT_EQ(buffer[1], '#');
      }
    }
  }
  // Nor does a failed text leave a bound behind.
  std::vector<char> big(20001, '#');
  EXPECT_EQ(tvx::HandOver(tvx::Emptied(tvx::CallOf(tvx::SizeQueried::kListItems), big.data(), 1,
                                       tvx::kOutputLimit),
                          std::string(20000, 'y')),
            0);
}

TEST(OutputProtocol, CopyLimitedKeepsWithinTheLimit) {
  char buffer[8];
  std::memset(buffer, '#', sizeof buffer);
  tvx::CopyLimited(buffer, "abcdefghij", 5);
  EXPECT_STREQ(buffer, "abcd");
  EXPECT_EQ(buffer[5], '#');
  tvx::CopyLimited(buffer, "ab", 5);
  EXPECT_STREQ(buffer, "ab");
}

TEST(TextRules, LowercasesOnlyAsciiCapitals) {
  char id[] = "Alice_01 \xC3\x84Z\x80";
  tvx::LowercaseUserId(id);
  EXPECT_STREQ(id, "alice_01 \xC3\x84z\x80");
}

TEST(TextRules, ParseLeadingInt) {
  struct Case {
    const char* text;
    int expected;
  } cases[] = {{"12abc", 12},
               {"  -7", -7},
               {"\t+3", 3},
               {"abc", 0},
               {"", 0},
               {"(null)", 0},
               {"- 1", 0},
               {"99999999999", INT_MAX},
               {"-99999999999", INT_MIN},
               {"-2147483648", INT_MIN}};
  for (const Case& t : cases) EXPECT_EQ(tvx::ParseLeadingInt(t.text), t.expected) << t.text;
}

TEST(TextRules, TrimWhiteSpace) {
  EXPECT_EQ(tvx::TrimWhiteSpace("  a b \r\n\t\v\f"), "a b");
  EXPECT_EQ(tvx::TrimWhiteSpace(" \n "), "");
  EXPECT_EQ(tvx::TrimWhiteSpace("x"), "x");
}

}  // namespace
}  // namespace tvx_test
