// What the reliability tests share: a scratch directory with a seeded
// database, fresh working copies of it, and the checks that every call must
// pass whatever happened to it.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "reliability/catalogue.h"
#include "reliability/guarded_buffer.h"
#include "support/store_test.h"

namespace tvx_test::rel {

// Names of the catalogue's exports (those that keep passes), for
// parameterised tests.
std::vector<std::string> ExportNames(const std::function<bool(const Export&)>& keep = nullptr);
const Export& Find(const std::string& name);
std::string ParamName(const ::testing::TestParamInfo<std::string>& info);

class ReliabilityTest : public StoreTest {
 protected:
  // Seeds dir_/seed/tolvex1.dat once per test in the given journal mode.
  void Seed(const char* journalMode = "WAL");
  // A fresh copy of the seed at dir_/work/tolvex1.dat (no journal or WAL).
  std::string FreshCopy();

  // The buffer of a call of e: exactly its limit (one byte for exports
  // without one, so that a stray write still faults).
  static std::size_t BufferSize(const Export& e) { return e.limit == 0 ? 1 : e.limit; }

  // The buffer after a call: terminated within its limit, or untouched
  // where the export leaves it so.
  static void ExpectBufferSound(const Export& e, int result, const GuardedBuffer& buffer);

  // The file passes the integrity check, its schema is the seed's, and
  // every table the export may not write is as seeded.
  void ExpectStoreIntact(const Export& e, const std::string& db);

  // What argument k (passed as passed) stored reads back as the database
  // should hold it.
  static void ExpectStored(const Export& e, const Call& c, std::size_t k, int result,
                           const std::string& passed);

  std::string seed_;
  std::vector<std::pair<std::string, std::string>> seedTables_;
};

}  // namespace tvx_test::rel
