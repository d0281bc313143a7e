/*
 * Seeds a database, hands out working copies of it and judges what an export call left behind, in
 * its output buffer and in the file. Seed has to run first: it sets the path that FreshCopy copies
 * and the table dump that ExpectStoreIntact compares with. ExpectStored needs neither, as it reads
 * the database named in the call.
 */
#include "reliability/reliability_test.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

namespace tvx_test::rel {

std::vector<std::string> ExportNames(const std::function<bool(const Export&)>& keep) {
  std::vector<std::string> names;
  for (const Export& e : Catalogue()) {
    // An empty keep selects the whole catalogue.
    if (!keep || keep(e)) names.push_back(e.name);
  }
  return names;
}

const Export& Find(const std::string& name) {
  for (const Export& e : Catalogue()) {
    if (name == e.name) return e;
  }
  throw std::runtime_error("no export " + name);
}

std::string ParamName(const ::testing::TestParamInfo<std::string>& info) { return info.param; }

void ReliabilityTest::Seed(const char* journalMode) {
  const std::string dir = Path("seed");
  ::mkdir(dir.c_str(), 0755);
  seed_ = SeedDatabase(dir, journalMode);
  seedTables_ = DumpTables(seed_);
  ::mkdir(Path("work").c_str(), 0755);
  // The file and directory that item records name, beside the copy too.
  std::filesystem::copy_file(dir + "/file.txt", Path("work/file.txt"),
                             std::filesystem::copy_options::overwrite_existing);
  ::mkdir(Path("work/folder").c_str(), 0755);
}

std::string ReliabilityTest::FreshCopy() {
  const std::string db = Path("work/tolvex1.dat");
  // Goes before the copy: a WAL or journal left by an earlier run could otherwise be applied to
  // the new file. A missing one is no error.
  for (const char* suffix : {"-wal", "-shm", "-journal"}) std::remove((db + suffix).c_str());
  std::filesystem::copy_file(seed_, db, std::filesystem::copy_options::overwrite_existing);
  return db;
}

void ReliabilityTest::ExpectBufferSound(const Export& e, int result, const GuardedBuffer& buffer) {
  if (e.out == Out::kNone) {
    EXPECT_TRUE(buffer.Untouched()) << e.name << " wrote a buffer it was not given";
    return;
  }
  // The terminator needs a byte too: with a limit of 100, a result of 99 still fits, while 100
  // must leave the buffer untouched.
  if (e.out == Out::kLeftAsIs && result >= static_cast<int>(e.limit)) {
    EXPECT_TRUE(buffer.Untouched()) << e.name << " wrote a text that does not fit";
    return;
  }
  // Listings refuse a first row below 1 without touching the buffer.
  if (result == -1 && buffer.Untouched()) return;
  EXPECT_TRUE(buffer.Terminated()) << e.name << " left no terminated text in its buffer";
}

void ReliabilityTest::ExpectStoreIntact(const Export& e, const std::string& db) {
  EXPECT_EQ(IntegrityCheck(db), "ok");
  const auto tables = DumpTables(db);
  // Fatal, because the loop below indexes both dumps by the same k.
  ASSERT_EQ(tables.size(), seedTables_.size()) << "tables came or went";
  for (std::size_t k = 0; k < tables.size(); ++k) {
    EXPECT_EQ(tables[k].first, seedTables_[k].first);
    const bool mayWrite =
        std::find(e.writes.begin(), e.writes.end(), tables[k].first) != e.writes.end();
    if (!mayWrite) {
      EXPECT_EQ(tables[k].second, seedTables_[k].second)
          << e.name << " changed " << tables[k].first;
    }
  }
}

void ReliabilityTest::ExpectStored(const Export& e, const Call& c, std::size_t k, int result,
                                   const std::string& passed) {
  const TextArg& arg = e.texts[k];
  if (arg.readBack == nullptr) return;
  // A negative gate means the argument gates itself; a gate text shorter than storedFrom means
  // there is nothing to read back.
  const std::string gate = Expected(Stored::kAsPassed, c.texts[arg.gate < 0 ? k : arg.gate]);
  if (gate.size() < arg.storedFrom || (arg.gate >= 0 && gate == "(null)")) return;
  // The row's key is the call's result, else its first integer, else, for an export without
  // integers, the fixed readKey.
  const int key = e.keyIsResult ? result : (e.ints.empty() ? e.readKey : c.ints[0]);
  const auto stored = ReadBack(c.db, arg.readBack, key);
  ASSERT_TRUE(stored.has_value()) << e.name << ": nothing stored for " << arg.name;
  const std::string expected = Expected(arg.stored, passed);
  // Compared as a bool so that a failure prints sizes and the first 60 bytes, not whole texts.
  EXPECT_TRUE(*stored == expected)
      << e.name << ": " << arg.name << " stored " << stored->size() << " bytes ("
      << stored->substr(0, 60) << "), expected " << expected.size() << " ("
      << expected.substr(0, 60) << ")";
}

}  // namespace tvx_test::rel
