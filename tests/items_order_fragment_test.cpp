// The sort orders a caller may ask of the filtered listing: what is
// accepted, how it is written back, and what is refused.
#include <cctype>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "items/order_fragment.h"

namespace {

using tvx::items::OrderClause;

// Feeds sort fragments to OrderClause, which returns either a complete ORDER BY clause or an empty
// optional. An accepted fragment is rewritten with the table's own column spelling, upper-case
// directions and single blanks, so the caller's text is not passed through. The tests cover
// accepted forms, the 14 item columns one by one, and a long list of refusals.
TEST(OrderFragment, AcceptedFragmentsAreRebuiltFromTheColumnNames) {
  struct Case {
    const char* fragment;
    const char* clause;
  } cases[] = {
      {"ID", "ORDER BY ID"},
      {"id", "ORDER BY ID"},
      {"displayname desc", "ORDER BY DisplayName DESC"},
      {"DISPLAYNAME Asc", "ORDER BY DisplayName ASC"},
      {" Security ASC , DisplayName\tdesc ", "ORDER BY Security ASC, DisplayName DESC"},
      {"tuserid,id,FileSize  Asc", "ORDER BY TUserID, ID, FileSize ASC"},
      {"\tThumbNailSize\t\tDESC\t", "ORDER BY ThumbNailSize DESC"},
      {"ID, ID DESC", "ORDER BY ID, ID DESC"},
      {"Security,DisplayName", "ORDER BY Security, DisplayName"},
  };
  for (const Case& t : cases) {
    const std::optional<std::string> clause = OrderClause(t.fragment);
    // Stops the test before an empty optional is dereferenced below.
    ASSERT_TRUE(clause.has_value()) << t.fragment;
    EXPECT_EQ(*clause, t.clause) << t.fragment;
  }
}

TEST(OrderFragment, EveryColumnOfTheItemRecordSorts) {
  const char* columns[] = {"ID",           "TUserID",   "Security",    "LocalPath",
                           "FileHash",     "DisplayName", "IsDirectory", "NewFileHash",
                           "LastModified", "Created",   "FileSize",    "Comment",
                           "ThumbNail",    "ThumbNailSize"};
  for (const char* column : columns) {
    EXPECT_EQ(OrderClause(column), "ORDER BY " + std::string(column)) << column;
    std::string upper(column);
    // The cast to unsigned char is needed because toupper is undefined for negative values.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // An empty optional compares unequal to any string, so a refused column fails here without a
    // separate check.
    EXPECT_EQ(OrderClause((upper + " DESC").c_str()), "ORDER BY " + std::string(column) + " DESC")
        << upper;
  }
}

TEST(OrderFragment, EverythingElseIsRefused) {
  // One bad term refuses the whole fragment: "ID ASC, 1" fails although its first term is valid.
  // Only space and tab count as blanks, so a line break fails even at the end.
  const char* refused[] = {
      // empty terms
      "", " ", "\t", ",", "ID,", ",ID", "ID,,Security", "ID , ", "ID ASC,",
      // unknown words and columns
      "Unknown", "rowid", "IDs", "IDASC", "ID ASCENDING", "ID ASC DESC", "ID DESC ASC",
      "ASC", "DESC ID", "Items.ID", "main.Items", "Groups", "GroupName",
      // quoting
      "\"ID\"", "'ID'", "[ID]", "`ID`", "ID'", "DisplayName\"",
      // statements and comments
      "ID; DROP TABLE Items", "ID;", "ID --", "ID--", "ID -- x", "ID /* c */", "ID/**/",
      "/*x*/ID", "ID DESC; SELECT 1",
      // expressions and clauses
      "(ID)", "ID+0", "-ID", "random()", "ID COLLATE NOCASE", "ID NULLS FIRST",
      "ID DESC NULLS LAST", "DisplayName DESC LIMIT 1", "CASE WHEN 1 THEN ID END",
      "ID ASC, 1", "1", "2 DESC", "ID = 1", "ID, ?1", "ID,@x", "ID, $x",
      // line breaks and other white space are not blanks
      "ID\nDESC", "ID\rDESC", "ID\n", "\nID", "ID\vDESC", "ID\fDESC", "ID\302\240DESC",
      // look-alike letters
      "\xef\xbc\xa9\xef\xbc\xa4", "D\xc4\xb1splayName",
  };
  for (const char* fragment : refused) {
    // The brackets make blank and empty fragments visible in a failure message.
    EXPECT_FALSE(OrderClause(fragment).has_value()) << "[" << fragment << "]";
  }
}

}  // namespace
