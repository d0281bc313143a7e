// Sequences of export calls with fuzzed arguments on a scratch database made
// from the reference schema with one row in every table. Every call must
// give a result its export documents, keep to its buffer (which ends at an
// inaccessible page), and after the sequence the file must pass the
// integrity check with its schema unchanged. The database lives in memory:
// each input starts from an image of the seeded file, in WAL or rollback
// journal mode as the input chooses, and the engine reads and
// writes it through its ordinary file interface.
#include <fuzzer/FuzzedDataProvider.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <string>

#include "checked_call.h"
#include "engine_heap.h"
#include "reliability/catalogue.h"
#include "reliability/memory_vfs.h"
#include "support/store_test.h"

namespace {

using namespace tvx_test::rel;
using tvx_fuzz::Check;

std::string g_dir;
std::string g_db;
// The seeded file's bytes, once in each journal mode.
std::string g_images[2];
std::string g_schema;
std::size_t g_engineBlocks = 0;  // what the engine holds between calls

int FuzzedInt(FuzzedDataProvider& in, int fallback) {
  switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0: return fallback;
    case 1: return in.ConsumeIntegralInRange(-2, 5);
    case 2: return in.PickValueInArray({INT_MIN, INT_MAX, -1, 0});
    default: return in.ConsumeIntegral<int>();
  }
}

void CallOnce(const Export& e, FuzzedDataProvider& in, const std::string& db) {
  Call c = MakeCall(e, db, tvx_fuzz::BufferFor(e).data());
  for (std::string& text : c.texts) {
    if (in.ConsumeBool()) text = in.ConsumeRandomLengthString(4096);
  }
  for (int& value : c.ints) value = FuzzedInt(in, value);
  // Flag 1 promises room for the whole text; any other value limits the copy.
  c.flag = in.PickValueInArray({0, 0, 2, -1, INT_MIN});
  tvx_fuzz::CheckedCall(e, c, tvx_fuzz::SecondCall::kDelivers);
}

// The integrity check's answer, then the schema, over one connection: every
// open parses the whole schema again, and that is most of a check's cost.
std::string Health(const std::string& db) {
  sqlite3* h = nullptr;
  std::string answer;
  if (sqlite3_open(db.c_str(), &h) == SQLITE_OK) {
    for (const char* sql :
         {"PRAGMA integrity_check", "SELECT name, sql FROM sqlite_master ORDER BY name"}) {
      sqlite3_stmt* st = nullptr;
      sqlite3_prepare_v2(h, sql, -1, &st, nullptr);
      while (st != nullptr && sqlite3_step(st) == SQLITE_ROW) {
        for (int col = 0; col < sqlite3_column_count(st); ++col) {
          const unsigned char* t = sqlite3_column_text(st, col);
          answer += t == nullptr ? "<NULL>" : reinterpret_cast<const char*>(t);
          answer += '\n';
        }
      }
      sqlite3_finalize(st);
    }
  }
  sqlite3_close(h);
  return answer;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Before anything initialises the engine.
  tvx_fuzz::UseEngineHeap();
  g_dir = tvx_fuzz::ScratchDirectory();
  const char* modes[] = {"WAL", "DELETE"};
  for (int k = 0; k < 2; ++k) {
    const std::string seed = g_dir + "/seed-" + modes[k];
    ::mkdir(seed.c_str(), 0755);
    g_images[k] = tvx_test::ReadFile(SeedDatabase(seed, modes[k]));
  }
  g_db = tvx_fuzz::WorkDatabase(g_dir, g_dir + "/seed-WAL");
  tvx_test::memfs::Install();
  for (const std::string& image : g_images) {
    tvx_test::memfs::Put(g_db, image);
    const std::string health = Health(g_db);
    if (health.compare(0, 3, "ok\n") != 0 || (!g_schema.empty() && health != g_schema)) {
      std::abort();
    }
    g_schema = health;
  }
  tvx_test::memfs::Clear();
  g_engineBlocks = tvx_fuzz::EngineBlocksInUse();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const std::string& image = g_images[in.ConsumeBool() ? 1 : 0];
  const std::string& db = g_db;
  tvx_test::memfs::Put(db, image);
  const auto& all = Catalogue();
  for (int step = 0; step < 8 && in.remaining_bytes() > 0; ++step) {
    const Export& e = all[in.ConsumeIntegralInRange<std::size_t>(0, all.size() - 1)];
    CallOnce(e, in, db);
  }
  Check(tvx_fuzz::EngineBlocksInUse() == g_engineBlocks, "a connection or statement left open",
        "sequence");
  // A file that is still the seed's, byte for byte, is known to be sound.
  if (!tvx_test::memfs::Holds(db, image) || tvx_test::memfs::Exists(db + "-wal") ||
      tvx_test::memfs::Exists(db + "-journal")) {
    Check(Health(db) == g_schema, "integrity check failed or schema changed", "sequence");
  }
  // Nothing of the input outlives it, so that the leak check sees no growth.
  tvx_test::memfs::Clear();
  return 0;
}
