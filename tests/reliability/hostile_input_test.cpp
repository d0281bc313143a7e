// Every export with hostile text in each of its text arguments, one at a
// time: quotes, SQL to inject, LIKE wildcards, the separators of result
// text, invalid UTF-8, a text of one megabyte, the empty text and a text cut
// by a zero byte. No crash, a documented answer, the schema and every table
// the export may not write as they were, and whatever the export stores
// reads back byte for byte.
#include <sys/stat.h>

#include <string>
#include <vector>

#include "reliability/reliability_test.h"
#include "tolvexstore.h"

namespace tvx_test::rel {
namespace {

struct Hostile {
  const char* label;
  std::string text;
};

const std::vector<Hostile>& HostileTexts() {
  static const std::vector<Hostile> texts = [] {
    std::string big;
    while (big.size() < (1u << 20)) big += "Ab%_'\"; x\x1e";
    big.resize(1u << 20);
    return std::vector<Hostile>{
        {"quotes", "O'Brien \"quoted\" ''"},
        {"injection", "'; DROP TABLE Items; --"},
        {"wildcards", "%_a%b_c%"},
        {"separators", "a\x1c" "b\x1d" "c\x1e" "d"},
        {"invalid UTF-8", "\xff\xfe\xc3\x28\xa0\xa1\xe2\x28\xa1\xf0\x28\x8c\xbc\x80"},
        {"one megabyte", big},
        {"empty", ""},
        {"zero byte", std::string("cut\0after", 9)},
    };
  }();
  return texts;
}

class HostileInputTest : public ReliabilityTest,
                         public ::testing::WithParamInterface<std::string> {};

TEST_P(HostileInputTest, EveryTextArgument) {
  const Export& e = Find(GetParam());
  Seed();
  GuardedBuffer buffer(BufferSize(e));
  for (std::size_t k = 0; k < e.texts.size(); ++k) {
    for (const Hostile& h : HostileTexts()) {
      SCOPED_TRACE(std::string(e.texts[k].name) + " = " + h.label);
      buffer.Refill();
      Call c = MakeCall(e, FreshCopy(), buffer.data());
      c.texts[k] = h.text;
      const Outcome o = rel::Run(e, c);
      EXPECT_TRUE(Documented(e, c, o.result)) << "result " << o.result;
      ExpectBufferSound(e, o.result, buffer);
      ExpectStoreIntact(e, c.db);
      const bool refused = e.texts[k].mayRefuse || (e.wrote && !e.wrote(o.result, c));
      if (e.wrote && !e.texts[k].mayRefuse) {
        EXPECT_TRUE(e.wrote(o.result, c)) << "write refused: " << o.result;
      }
      if (!e.writes.empty() && !refused) ExpectStored(e, c, k, o.result, h.text);
      // A write whose LIKE pattern the engine refuses fails with the
      // statement notice, as any failing write does.
      const bool refusedPattern = e.texts[k].pattern && h.text.size() > 50000;
      if (!refusedPattern) {
        EXPECT_EQ(o.notices, 0);
      }
      if (::testing::Test::HasFailure()) return;
    }
  }
}

// The library's own readers hand back what its writers stored, byte for
// byte up to a zero byte, whatever the bytes.
TEST_F(HostileInputTest, PropertiesReadBackAsStored) {
  for (const Hostile& h : HostileTexts()) {
    SCOPED_TRACE(h.label);
    const std::string name = "name " + h.text;
    const std::string value = "value " + h.text;
    const Outcome set =
        Quietly([&] { return SetPropertyValue(name.c_str(), value.c_str(), db_.c_str()); });
    ASSERT_GT(set.result, 0);
    GuardedBuffer out(TVX_SHORT_OUTPUT_LIMIT);
    const Outcome get =
        Quietly([&] { return GetPropertyValue(out.data(), name.c_str(), db_.c_str()); });
    const int r = get.result;
    const std::string stored = Expected(Stored::kTrimmed, value);
    if (stored.size() < TVX_SHORT_OUTPUT_LIMIT) {
      EXPECT_EQ(r, 0);
      EXPECT_TRUE(out.str() == stored) << ::testing::PrintToString(out.str());
    } else {
      EXPECT_EQ(r, -1);
      EXPECT_TRUE(out.EmptiedOnly());
    }
    EXPECT_EQ(set.notices + get.notices, 0);
  }
}

// The database path is text from the caller as well: a file of any such
// name in the scratch directory, or one the system refuses (too long).
TEST_F(HostileInputTest, ItemsReadBackAsStored) {
  for (const Hostile& h : HostileTexts()) {
    SCOPED_TRACE(h.label);
    std::vector<std::string> record(13, h.text);
    record[3] = std::string(h.label) + h.text;  // the owner's hashes must differ
    std::vector<char*> item;
    for (std::string& field : record) item.push_back(field.data());
    const Outcome add = Quietly([&] { return AddDirectory(db_.c_str(), item.data()); });
    ASSERT_GT(add.result, 0);
    std::string expected = "14" HS "1" HS + std::to_string(add.result);
    for (std::size_t k = 0; k < record.size(); ++k) {
      expected += FS + Expected(k == 0 ? Stored::kUserId : Stored::kAsPassed,
                                k == 3 ? std::string(h.label) + h.text : h.text);
    }
    std::vector<char> out(expected.size() + 1, '#');
    const Outcome read =
        Quietly([&] { return ItemFromRecordID(out.data(), add.result, db_.c_str(), 1); });
    EXPECT_EQ(read.result, 0);
    EXPECT_TRUE(std::string(out.data()) == expected) << "read back differs";
    EXPECT_EQ(add.notices + read.notices, 0);
  }
}

class HostilePathTest : public HostileInputTest {};

TEST_P(HostilePathTest, DatabasePath) {
  const Export& e = Find(GetParam());
  Seed();
  GuardedBuffer buffer(BufferSize(e));
  for (const Hostile& h : HostileTexts()) {
    SCOPED_TRACE(h.label);
    buffer.Refill();
    Call c = MakeCall(e, FreshCopy(), buffer.data());
    c.db = Path("paths/") + h.text;
    ::mkdir(Path("paths").c_str(), 0755);
    const Outcome o = rel::Run(e, c);
    EXPECT_TRUE(Documented(e, c, o.result)) << "result " << o.result;
    ExpectBufferSound(e, o.result, buffer);
    if (::testing::Test::HasFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(Exports, HostileInputTest,
                         ::testing::ValuesIn(ExportNames([](const Export& e) {
                           return !e.texts.empty();
                         })),
                         ParamName);
// Test works on a fixed file name instead of a path.
INSTANTIATE_TEST_SUITE_P(Exports, HostilePathTest,
                         ::testing::ValuesIn(ExportNames([](const Export& e) {
                           return !e.usesCwd;
                         })),
                         ParamName);

}  // namespace
}  // namespace tvx_test::rel
