// Every export that writes a caller's buffer, with a buffer of exactly its
// limit that ends at an inaccessible page, and answers of one byte less
// than, exactly, and one byte more than the limit: with flag 0 nothing is
// written past the limit, a text that fits arrives whole, one that does not
// is reported by its length and leaves the buffer emptied or untouched as
// the export documents. With flag 1 a buffer of exactly length + 1 bytes
// receives the whole text.
#include <string>
#include <vector>

#include "reliability/reliability_test.h"

namespace tvx_test::rel {
namespace {

class BufferTest : public ReliabilityTest, public ::testing::WithParamInterface<std::string> {
 protected:
  void SetUp() override {
    ReliabilityTest::SetUp();
    Seed();
  }

  // The whole answer for the current copy: with the size query where the
  // export has one, else through a buffer of its limit.
  std::string Answer(const Export& e, const std::string& db) {
    const bool query = e.out == Out::kEmptied || e.out == Out::kLeftAsIs;
    std::vector<char> big(query ? 8u << 20 : e.limit, '#');
    Call c = MakeCall(e, db, big.data());
    c.flag = query ? 1 : 0;
    const Outcome o = rel::Run(e, c);
    EXPECT_EQ(o.result, 0) << "could not read the whole answer";
    return std::string(big.data());
  }

  // A fresh copy whose answer is exactly target bytes long, and that answer.
  std::string CopyAnswering(const Export& e, std::size_t target, std::string* answer) {
    const bool query = e.out == Out::kEmptied || e.out == Out::kLeftAsIs;
    if (!query && target >= e.limit) {
      // Such an answer cannot be read back; these exports answer the stored
      // value itself, one byte per byte of padding.
      const std::string empty = FreshCopy();
      e.grow(empty, 0);
      const std::size_t base = Answer(e, empty).size();
      const std::string db = FreshCopy();
      e.grow(db, target - base);
      return db;
    }
    std::size_t pad = 0;
    for (int attempt = 0; attempt < 8; ++attempt) {
      const std::string db = FreshCopy();
      e.grow(db, pad);
      *answer = Answer(e, db);
      if (answer->size() == target) return db;
      const long long next = static_cast<long long>(pad) + static_cast<long long>(target) -
                             static_cast<long long>(answer->size());
      if (next < 0) break;
      pad = static_cast<std::size_t>(next);
    }
    ADD_FAILURE() << "cannot make an answer of " << target << " bytes";
    return std::string();
  }
};

TEST_P(BufferTest, AtTheLimit) {
  const Export& e = Find(GetParam());
  ASSERT_TRUE(e.grow) << "no way to lengthen the answer of " << e.name;
  const bool query = e.out == Out::kEmptied || e.out == Out::kLeftAsIs;
  for (std::size_t target : {e.limit - 1, e.limit, e.limit + 1}) {
    SCOPED_TRACE("answer of " + std::to_string(target) + " bytes, limit " +
                 std::to_string(e.limit));
    std::string full;
    const std::string db = CopyAnswering(e, target, &full);
    if (db.empty()) return;

    GuardedBuffer buffer(e.limit);
    Call c = MakeCall(e, db, buffer.data());
    const Outcome o = rel::Run(e, c);
    if (target < e.limit) {
      EXPECT_EQ(o.result, 0);
      EXPECT_TRUE(buffer.str() == full) << "the text that fits did not arrive whole";
      EXPECT_TRUE(buffer.NothingAfterText());
    } else {
      switch (e.out) {
        case Out::kEmptied:
          EXPECT_EQ(o.result, static_cast<int>(target));
          EXPECT_TRUE(buffer.EmptiedOnly()) << "more than the empty string was written";
          break;
        case Out::kLeftAsIs:
          EXPECT_EQ(o.result, static_cast<int>(target));
          EXPECT_TRUE(buffer.Untouched()) << "the buffer was written";
          break;
        case Out::kNoQuery:
          EXPECT_EQ(o.result, -1);
          EXPECT_TRUE(buffer.EmptiedOnly()) << "more than the empty string was written";
          break;
        case Out::kNoQueryAny:
          EXPECT_EQ(o.result, 0);
          EXPECT_TRUE(buffer.Terminated());
          EXPECT_TRUE(buffer.NothingAfterText());
          break;
        case Out::kNone:
          break;
      }
      if (query) {
        // The second call of the size query, into exactly length + 1 bytes.
        GuardedBuffer exact(target + 1);
        Call again = MakeCall(e, db, exact.data());
        again.flag = 1;
        EXPECT_EQ(rel::Run(e, again).result, 0);
        EXPECT_TRUE(exact.str() == full) << "flag 1 did not deliver the whole text";
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Exports, BufferTest, ::testing::ValuesIn(ExportNames([](const Export& e) {
                           return e.out != Out::kNone;
                         })),
                         ParamName);

}  // namespace
}  // namespace tvx_test::rel
