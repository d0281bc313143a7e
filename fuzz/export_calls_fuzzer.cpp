// Sequences of export calls with fuzzed arguments on a scratch database made
// from the reference schema with one row in every table. Every call must
// give a result its export documents, keep to its buffer (which ends at an
// inaccessible page), and after the sequence the file must pass the
// integrity check with its schema unchanged.
#include <fuzzer/FuzzedDataProvider.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "reliability/catalogue.h"
#include "reliability/guarded_buffer.h"
#include "support/store_test.h"

namespace {

using namespace tvx_test::rel;
using tvx_test::GuardedBuffer;

std::string g_dir;
std::string g_seed;
std::string g_schema;

void Check(bool ok, const char* what, const char* name) {
  if (ok) return;
  std::fprintf(stderr, "%s: %s\n", name, what);
  std::abort();
}

int FuzzedInt(FuzzedDataProvider& in, int fallback) {
  switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0: return fallback;
    case 1: return in.ConsumeIntegralInRange(-2, 5);
    case 2: return in.PickValueInArray({INT_MIN, INT_MAX, -1, 0});
    default: return in.ConsumeIntegral<int>();
  }
}

void CallOnce(const Export& e, FuzzedDataProvider& in, const std::string& db) {
  const bool query = e.out == Out::kEmptied || e.out == Out::kLeftAsIs;
  GuardedBuffer buffer(e.limit == 0 ? 1 : e.limit);
  Call c = MakeCall(e, db, buffer.data());
  for (std::string& text : c.texts) {
    if (in.ConsumeBool()) text = in.ConsumeRandomLengthString(4096);
  }
  for (int& value : c.ints) value = FuzzedInt(in, value);
  // Flag 1 promises room for the whole text; any other value limits the copy.
  c.flag = in.PickValueInArray({0, 0, 2, -1, INT_MIN});
  const Outcome o = Run(e, c);
  Check(Documented(e, c, o.result), "undocumented result", e.name);
  if (e.out == Out::kNone) {
    Check(buffer.Untouched(), "wrote a buffer it was not given", e.name);
  } else if (!buffer.Untouched()) {
    Check(buffer.Terminated(), "no terminated text", e.name);
  }
  // The second call of the size query, into exactly length + 1 bytes.
  if (query && o.result >= static_cast<int>(e.limit) && o.result < (8 << 20)) {
    GuardedBuffer exact(static_cast<std::size_t>(o.result) + 1);
    Call again = c;
    again.out = exact.data();
    again.flag = 1;
    const Outcome second = Run(e, again);
    Check(second.result == 0, "flag 1 did not deliver", e.name);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char pattern[] = "/tmp/tvx-fuzz-XXXXXX";
  if (mkdtemp(pattern) == nullptr) std::abort();
  g_dir = pattern;
  ::mkdir((g_dir + "/seed").c_str(), 0755);
  g_seed = SeedDatabase(g_dir + "/seed", "WAL");
  g_schema = DumpTables(g_seed).front().second;
  ::mkdir((g_dir + "/work").c_str(), 0755);
  std::filesystem::copy_file(g_dir + "/seed/file.txt", g_dir + "/work/file.txt");
  ::mkdir((g_dir + "/work/folder").c_str(), 0755);
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(g_dir, ec);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string db = g_dir + "/work/tolvex1.dat";
  for (const char* suffix : {"-wal", "-shm", "-journal"}) std::remove((db + suffix).c_str());
  std::filesystem::copy_file(g_seed, db, std::filesystem::copy_options::overwrite_existing);

  const auto& all = Catalogue();
  FuzzedDataProvider in(data, size);
  for (int step = 0; step < 8 && in.remaining_bytes() > 0; ++step) {
    const Export& e = all[in.ConsumeIntegralInRange<std::size_t>(0, all.size() - 1)];
    CallOnce(e, in, db);
  }
  Check(IntegrityCheck(db) == "ok", "integrity check failed", "sequence");
  Check(DumpTables(db).front().second == g_schema, "schema changed", "sequence");
  return 0;
}
