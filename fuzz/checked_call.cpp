/*
 * Runs an export for a fuzz target and aborts the process as soon as the result or the buffer
 * breaks a rule. CheckedCall fetches the buffer by the export's limit, which also refills it, so
 * the caller's Call must already point at that same buffer. The remaining functions prepare the
 * directory and the files that the calls work on.
 */
#include "checked_call.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>

namespace tvx_fuzz {

using namespace tvx_test::rel;
using tvx_test::GuardedBuffer;

void Check(bool ok, const char* what, const char* name) {
  if (ok) return;
  std::fprintf(stderr, "%s: %s\n", name, what);
  std::abort();
}

namespace {

void CheckResult(bool ok, const char* what, const char* name, int result) {
  if (!ok) std::fprintf(stderr, "%s: result %d\n", name, result);
  Check(ok, what, name);
}

}  // namespace

GuardedBuffer& BufferFor(const Export& e) {
  // Exports with equal limits share one buffer, so asking for it again wipes what the previous
  // call wrote.
  static std::map<std::size_t, std::unique_ptr<GuardedBuffer>> buffers;
  const std::size_t size = e.limit == 0 ? 1 : e.limit;
  auto& buffer = buffers[size];
  if (buffer == nullptr) {
    buffer = std::make_unique<GuardedBuffer>(size);
  } else {
    buffer->Refill();
  }
  return *buffer;
}

Outcome CheckedCall(const Export& e, Call& c, SecondCall second) {
  GuardedBuffer& buffer = BufferFor(e);
  const Outcome o = Run(e, c);
  CheckResult(Documented(e, c, o.result), "undocumented result", e.name, o.result);
  if (e.out == Out::kNone) {
    Check(buffer.Untouched(), "wrote a buffer it was not given", e.name);
  } else if (!buffer.Untouched()) {
    Check(buffer.Terminated(), "no terminated text", e.name);
  }
  const bool query = e.out == Out::kEmptied || e.out == Out::kLeftAsIs;
  // A text as long as the limit leaves no room for its terminator: with a limit of 100, a result
  // of 99 fits, while 100 is asked for again with 101 bytes. The upper bound of 8 MiB keeps the
  // allocation small.
  if (query && o.result >= static_cast<int>(e.limit) && o.result < (8 << 20)) {
    GuardedBuffer exact(static_cast<std::size_t>(o.result) + 1);
    Call again = c;
    again.out = exact.data();
    again.flag = 1;
    const Outcome answer = Run(e, again);
    if (second == SecondCall::kDelivers) {
      CheckResult(answer.result == 0, "flag 1 did not deliver", e.name, answer.result);
    } else {
      CheckResult(Documented(e, again, answer.result), "undocumented result of flag 1", e.name,
                  answer.result);
    }
    Check(exact.Terminated(), "flag 1 left no terminated text", e.name);
  }
  return o;
}

namespace {
std::string g_scratch;
}  // namespace

std::string ScratchDirectory() {
  char pattern[] = "/tmp/tvx-fuzz-XXXXXX";
  if (mkdtemp(pattern) == nullptr) std::abort();
  g_scratch = pattern;
  // atexit takes a plain function, so the lambda cannot capture and reads the path from the
  // global.
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(g_scratch, ec);
  });
  return g_scratch;
}

std::string WorkDatabase(const std::string& dir, const std::string& seed) {
  ::mkdir((dir + "/work").c_str(), 0755);
  // This overload throws if the target exists, so a directory can be prepared only once.
  std::filesystem::copy_file(seed + "/file.txt", dir + "/work/file.txt");
  ::mkdir((dir + "/work/folder").c_str(), 0755);
  return dir + "/work/tolvex1.dat";
}

}  // namespace tvx_fuzz
