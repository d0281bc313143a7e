// Pages of a user's items for a contact: totals, selections, orders, paging
// and the fixed answers.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "support/store_test.h"
#include "tolvexstore.h"

namespace tvx_test {
namespace {

using ListFn = decltype(&GetListForContact);

// Runs four listing functions against a small seeded item table and compares the page text, the
// return code and the captured trace. The fixture's List makes the raw call and leaves the owner,
// the contact and the captured output in members for the test to inspect. ListPage builds on it:
// it expects a return code of 0 and passes the text to Parse, which cuts it into a head and the
// row ids. Where a query leaves the order of some rows open, the ids go through Sorted before they
// are compared.
struct Page {
  std::string head;  // "root", the column count and the total
  std::vector<int> ids;
};

// Keeps empty parts: a text without the separator gives one part, and a trailing separator gives
// an empty last one. Parse depends on this, since a page with no rows ends in a separator and must
// still split into four parts.
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find(separator, start)) != std::string::npos;
       start = end + 1) {
    parts.push_back(text.substr(start, end - start));
  }
  parts.push_back(text.substr(start));
  return parts;
}

// The ids of the rows, read from the eleventh field of each.
Page Parse(const std::string& text) {
  Page page;
  const std::vector<std::string> parts = Split(text, '\x1c');
  // A text of another shape, such as an error message or the two-zero answer (three parts), is
  // kept whole as the head, so a failed comparison prints it.
  if (parts.size() != 4) return {text, {}};
  page.head = parts[0] + "|" + parts[1] + "|" + parts[2];
  // Splitting an empty text would give one empty row and so a false id of -1.
  if (parts[3].empty()) return page;
  for (const std::string& row : Split(parts[3], '\x1d')) {
    const std::vector<std::string> fields = Split(row, '\x1e');
    // A row without exactly 12 fields becomes -1, which matches no seeded id, so a wrong field
    // count fails the comparison.
    page.ids.push_back(fields.size() == 12 ? std::stoi(fields[10]) : -1);
  }
  return page;
}

std::vector<int> Sorted(std::vector<int> ids) {
  std::sort(ids.begin(), ids.end());
  return ids;
}

class ListingTest : public StoreTest {
 protected:
  // Alice's items 1 to 4 mix the three security values, and their names are not in id order. Items
  // 6 and 7 have no usable hash, one as the text '(null)' and one as a real NULL, and appear in no
  // expected page. Item 8 has an empty owner.
  void SetUp() override {
    StoreTest::SetUp();
    Exec("INSERT INTO Items (ID, TUserID, Security, LocalPath, FileHash, DisplayName,"
         " IsDirectory, NewFileHash, LastModified, Created, FileSize, Comment, ThumbNail,"
         " ThumbNailSize) VALUES"
         " (1, 'alice', '1', '/p/1', 'h1', 'delta', '0', 'n1', 'm1', 'c1', '10', 'k1', 'T', '1'),"
         " (2, 'alice', '2', '/p/2', 'h2', 'alpha', '1', 'n2', 'm2', 'c2', '20', 'k2', 'T', '1'),"
         " (3, 'alice', '0', '/p/3', 'h3', 'charlie', '0', 'n3', 'm3', 'c3', '30', NULL, 'T',"
         "  NULL),"
         " (4, 'alice', '1', '/p/4', 'h4', 'bravo', '0', 'n4', 'm4', 'c4', '40', 'k4', 'T', '1'),"
         " (5, 'bob', '1', '/p/5', 'h5', 'echo', '0', 'n5', 'm5', 'c5', '50', 'k5', 'T', '1'),"
         " (6, 'alice', '1', '/p/6', '(null)', 'nohash', '0', '', '', '', '', '', '', ''),"
         " (7, 'alice', '1', '/p/7', NULL, 'nullhash', '0', '', '', '', '', '', '', ''),"
         " (8, '', '1', '/p/8', 'h8', 'foxtrot', '0', '', '', '', '', '', '', '')");
  }

  // An empty path stands for the fixture's database. The defaults ask for rows from the first on
  // without a limit.
  int List(ListFn fn, Buffer& out, const char* owner, const char* fragment = "",
           int firstRow = 1, int rowLimit = -1, const std::string& path = "",
           const char* linkSet = "root", int sizeQuery = 0) {
    // The functions lowercase both names in place, so they get writable copies that the test can
    // read afterwards.
    owner_ = owner;
    contact_ = "Carol";
    int r = -99;
    last_ = Capture([&] {
      r = fn(out.data(), linkSet, owner_.data(), contact_.data(), fragment, firstRow, rowLimit,
             (path.empty() ? db_ : path).c_str(), sizeQuery);
    });
    return r;
  }
  Page ListPage(ListFn fn, const char* owner, const char* fragment = "", int firstRow = 1,
                int rowLimit = -1) {
    Buffer out;
    EXPECT_EQ(List(fn, out, owner, fragment, firstRow, rowLimit), 0);
    return Parse(out.str());
  }

  std::string owner_, contact_;
  Captured last_;
};

TEST_F(ListingTest, PageTextOfAnOwner) {
  Buffer out;
  EXPECT_EQ(List(GetListForContact, out, "ALICE"), 0);
  // The order is by security, then display name: 3 (0), 4 and 1 (both 1, bravo before delta), 2
  // (2). Item 3's NULL comment and thumbnail size are written as "(null)". The thumbnail text
  // itself is not among the twelve fields.
  EXPECT_EQ(out.str(),
            "root" HS "12" HS "4" HS
            "/p/3" FS "h3" FS "charlie" FS "n3" FS "m3" FS "c3" FS "30" FS "(null)" FS "(null)" FS
            "0" FS "3" FS "0" RS
            "/p/4" FS "h4" FS "bravo" FS "n4" FS "m4" FS "c4" FS "40" FS "k4" FS "1" FS "0" FS "4"
            FS "1" RS
            "/p/1" FS "h1" FS "delta" FS "n1" FS "m1" FS "c1" FS "10" FS "k1" FS "1" FS "0" FS "1"
            FS "1" RS
            "/p/2" FS "h2" FS "alpha" FS "n2" FS "m2" FS "c2" FS "20" FS "k2" FS "1" FS "1" FS "2"
            FS "2");
  EXPECT_EQ(owner_.c_str(), std::string("alice"));
  EXPECT_EQ(contact_.c_str(), std::string("carol"));
  // The count lookup's connection closes before the listing's own.
  EXPECT_EQ(last_.out, "GetListForContact\n" + kStmtLines + kDbLines + kStmtLines + kDbLines);
  EXPECT_TRUE(last_.notices.empty());

  // An owner without items still gets the full head, with a total of 0 and nothing after the last
  // separator.
  EXPECT_EQ(List(GetListForContact, out, "carol"), 0);
  EXPECT_EQ(out.str(), "root" HS "12" HS "0" HS);
}

TEST_F(ListingTest, VariantsSelectCountAndOrder) {
  Page page = ListPage(GetListForContactPublic, "alice");
  EXPECT_EQ(page.head, "root|12|3") << "the total leaves out security 2";
  // An assertion that stops the test here, because front() and back() on an empty vector are
  // undefined.
  ASSERT_EQ(page.ids.size(), 4u);
  EXPECT_EQ(page.ids.front(), 3);
  EXPECT_EQ(page.ids.back(), 2) << "ordered by security only";
  // Items 1 and 4 share security 1, so their relative order is open.
  EXPECT_EQ(Sorted(page.ids), (std::vector<int>{1, 2, 3, 4}));

  // The total does not follow the selection: the head still says 3, the count without security 2,
  // while the one row listed is the item with security 2.
  page = ListPage(GetListForContactSecure, "alice");
  EXPECT_EQ(page.head, "root|12|3");
  EXPECT_EQ(page.ids, std::vector<int>{2});

  page = ListPage(GetListForContactWithFilter, "alice");
  EXPECT_EQ(page.head, "root|12|3");
  EXPECT_EQ(Sorted(page.ids), (std::vector<int>{1, 3, 4}));
  // Among the items below security 2, the names run delta (1), charlie (3), bravo (4).
  EXPECT_EQ(ListPage(GetListForContactWithFilter, "alice", "DisplayName DESC").ids,
            (std::vector<int>{1, 3, 4}));
  // Security 1 comes first with bravo (4) before delta (1), then security 0 with item 3. Blanks
  // and letter case in the fragment make no difference.
  EXPECT_EQ(ListPage(GetListForContactWithFilter, "alice", " security desc ,displayname").ids,
            (std::vector<int>{4, 1, 3}));
  EXPECT_EQ(Sorted(ListPage(GetListForContactWithFilter, "alice", "x").ids),
            (std::vector<int>{1, 3, 4}))
      << "a one-character fragment is ignored";
}

TEST_F(ListingTest, AnEmptyOwnerListsEveryOwner) {
  // The total still counts the items stored without an owner.
  for (ListFn fn : {GetListForContact, GetListForContactPublic, GetListForContactSecure}) {
    const Page page = ListPage(fn, "");
    EXPECT_EQ(page.head, "root|12|1");
    EXPECT_EQ(Sorted(page.ids), (std::vector<int>{1, 2, 3, 4, 5, 8}));
  }
  // The filtered variant still drops item 2 for its security of 2. Sorting by the unique ID fixes
  // the order, so Sorted is not needed.
  const Page page = ListPage(GetListForContactWithFilter, "", "ID DESC");
  EXPECT_EQ(page.head, "root|12|1");
  EXPECT_EQ(page.ids, (std::vector<int>{8, 5, 4, 3, 1}));
}

TEST_F(ListingTest, Paging) {
  std::string values;
  for (int k = 1; k <= 45; ++k) {
    char name[8];
    // The zero padding makes the text order of the names equal to the number order; without it
    // "n10" would sort before "n2".
    std::snprintf(name, sizeof name, "n%02d", k);
    values += std::string(k > 1 ? "," : "") + "(" + std::to_string(100 + k) +
              ", 'pager', '1', 'h" + std::to_string(k) + "', '" + name + "')";
  }
  Exec("INSERT INTO Items (ID, TUserID, Security, FileHash, DisplayName) VALUES " + values);
  // Turns row positions into ids: ids(21, 40) is 121 to 140.
  auto ids = [](int from, int to) {
    std::vector<int> v;
    for (int k = from; k <= to; ++k) v.push_back(100 + k);
    return v;
  };
  EXPECT_EQ(ListPage(GetListForContact, "pager", "", 1, 20).ids, ids(1, 20));
  EXPECT_EQ(ListPage(GetListForContact, "pager", "", 21, 20).ids, ids(21, 40));
  // The last page is short, 5 rows instead of 20, while the total stays at 45.
  const Page last = ListPage(GetListForContact, "pager", "", 41, 20);
  EXPECT_EQ(last.head, "root|12|45");
  EXPECT_EQ(last.ids, ids(41, 45));
  EXPECT_EQ(ListPage(GetListForContactWithFilter, "pager", "ID", 3, 2).ids, ids(3, 4));
  // With a row limit of -1 a first row below 1 is accepted and the whole list comes back. The next
  // test shows that the same start with a limit is refused.
  EXPECT_EQ(ListPage(GetListForContact, "pager", "", 0, -1).ids, ids(1, 45));
  EXPECT_EQ(ListPage(GetListForContact, "pager", "", -7, -1).ids.size(), 45u);
}

TEST_F(ListingTest, FirstRowBelowOneWithPagingLeavesTheBuffer) {
  for (ListFn fn : {GetListForContact, GetListForContactPublic, GetListForContactSecure,
                    GetListForContactWithFilter}) {
    Buffer out;
    // The paging test comes before the fragment is looked at.
    EXPECT_EQ(List(fn, out, "alice", "bogus; --", 0, 20), -1);
    EXPECT_TRUE(out.untouched());
    // The count has already run and the listing's connection has been opened and closed, but no
    // listing statement was prepared. The owner is lowercased by then too.
    EXPECT_EQ(last_.out, "GetListForContact\n" + kStmtLines + kDbLines + kDbLines);
    EXPECT_EQ(owner_.c_str(), std::string("alice"));
  }
}

TEST_F(ListingTest, FixedAnswers) {
  Buffer out;
  // The link set name must equal "root" exactly, so a capital letter or a trailing blank is enough
  // to get the fixed text. The database is opened and closed, but no statement runs.
  for (const char* linkSet : {"Root", "", "other", "root "}) {
    EXPECT_EQ(List(GetListForContact, out, "alice", "", 1, -1, "", linkSet), 0);
    EXPECT_EQ(out.str(), "No Linksets Yet.") << linkSet;
    EXPECT_EQ(last_.out, "GetListForContact\n" + kDbLines);
  }
  const std::string missing = Path("missing/x.db");
  EXPECT_EQ(List(GetListForContactPublic, out, "alice", "", 1, -1, missing, "other"), 0);
  EXPECT_EQ(out.str(), "unable to open database file") << "the open comes first";

  // Without an Items table neither the count nor the listing gets a statement, which leaves two
  // connection traces and two zeros.
  const std::string bare = DatabaseFrom("CREATE TABLE Other (X)", "bare.db");
  EXPECT_EQ(List(GetListForContactSecure, out, "alice", "", 1, -1, bare), 0);
  EXPECT_EQ(out.str(), "0" HS "0" HS);
  EXPECT_EQ(last_.out, "GetListForContact\n" + kDbLines + kDbLines);
}

TEST_F(ListingTest, RefusedOrderFragmentsRunNoListing) {
  const char* fragments[] = {"DisplayName; DROP TABLE Items", "Secret", "ID, (SELECT 1)",
                             "ID --", "ID, 2"};
  for (const char* fragment : fragments) {
    // The empty owner is tried as well, because the fragment must be refused there too.
    for (const char* owner : {"alice", ""}) {
      Buffer out;
      EXPECT_EQ(List(GetListForContactWithFilter, out, owner, fragment), 0);
      // The total is not reported: alice's count of 3 has been looked up, yet the answer holds two
      // zeros.
      EXPECT_EQ(out.str(), "0" HS "0" HS) << fragment;
      EXPECT_EQ(last_.out, "GetListForContact\n" + kStmtLines + kDbLines + kDbLines) << fragment;
    }
  }
  EXPECT_EQ(Select("SELECT COUNT(*) FROM Items"), Rows{{"8"}});
}

TEST_F(ListingTest, LongPagesEmptyTheBufferThenComeWhole) {
  Exec("UPDATE Items SET Comment = '" + std::string(10000, 'k') + "' WHERE ID = 1");
  Buffer out;
  // A page too long for the default buffer returns its length and leaves an empty string.
  const int length = List(GetListForContact, out, "alice");
  EXPECT_GT(length, 10000);
  EXPECT_EQ(out.str(), "");
  // One byte more than the reported length, for the terminator. The final argument of 1 in the
  // second call makes the function write the whole page.
  Buffer big(static_cast<std::size_t>(length) + 1);
  EXPECT_EQ(List(GetListForContact, big, "alice", "", 1, -1, "", "root", 1), 0);
  EXPECT_EQ(big.str().size(), static_cast<std::size_t>(length));
  EXPECT_EQ(Parse(big.str()).ids, (std::vector<int>{3, 4, 1, 2}));
}

}  // namespace
}  // namespace tvx_test
