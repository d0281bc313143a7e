// Peak memory of one call that builds a large result text (size-query flag
// 1), against the size of the text. malloc and its kin are counted here, in
// front of the C library's, so the engine's allocations count as well as the
// library's; the caller's buffer is allocated and touched before the call
// and is not counted. The growth of the resident set is printed beside it.
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iomanip>
#include <string>
#include <vector>

#include "support.h"
#include "tolvexstore.h"

extern "C" {
// The C library's own entry points. The replacements below have to use these, as calling malloc
// from malloc would never end.
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);
}

namespace {

// Bytes now allocated and their highest value since Measure last set it. Both start as plain
// zeros, so they are ready for allocations made before any constructor has run.
std::size_t g_live = 0;
std::size_t g_peak = 0;

void Grow(void* p) {
  if (p == nullptr) return;
  // Counts what the block can really hold, which may be more than was asked for. Shrink reads the
  // same figure, so a block adds and takes away the same amount.
  g_live += malloc_usable_size(p);
  if (g_live > g_peak) g_peak = g_live;
}

void Shrink(void* p) {
  if (p != nullptr) g_live -= malloc_usable_size(p);
}

}  // namespace

extern "C" {

// Defined in the program itself, so it also serves the libraries loaded with it. That is how the
// engine's allocations get counted.
void* malloc(size_t n) {
  void* p = __libc_malloc(n);
  Grow(p);
  return p;
}

void* calloc(size_t count, size_t n) {
  void* p = __libc_calloc(count, n);
  Grow(p);
  return p;
}

void free(void* p) {
  // Before the release, because the size is read from the block itself.
  Shrink(p);
  __libc_free(p);
}

void* realloc(void* p, size_t n) {
  // Goes through the counting malloc above, so the block is added there.
  if (p == nullptr) return malloc(n);
  // Read first: after the call the old block may be gone.
  const std::size_t before = malloc_usable_size(p);
  void* q = __libc_realloc(p, n);
  // A null result has two meanings. With n of 0 the block was released; otherwise the request
  // failed, the old block still lives and the count stays as it is.
  if (q == nullptr) {
    if (n == 0) g_live -= before;  // freed
    return q;
  }
  if (q == p) {
    // Resized in place, so only the difference counts. The sum is not raised through Grow, which
    // would count the block twice and give a false peak.
    g_live = g_live - before + malloc_usable_size(q);
    if (g_live > g_peak) g_peak = g_live;
  } else {
    // For 1000 bytes moved to 2000 the peak sees 3000, and 2000 remain.
    Grow(q);  // the copy needs both blocks for a moment
    g_live -= before;
  }
  return q;
}

void* memalign(size_t alignment, size_t n) {
  void* p = __libc_memalign(alignment, n);
  Grow(p);
  return p;
}

// This and posix_memalign go through memalign, which does the counting, so a block is counted
// once.
void* aligned_alloc(size_t alignment, size_t n) { return memalign(alignment, n); }

int posix_memalign(void** out, size_t alignment, size_t n) {
  void* p = memalign(alignment, n);
  // Reports failure by its return value and leaves *out as it was.
  if (p == nullptr) return ENOMEM;
  *out = p;
  return 0;
}

}  // extern "C"

namespace {

long StatusKb(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::size_t n = std::strlen(field);
  while (std::getline(in, line)) {
    // The field is given with its colon, as in "VmRSS:". The number starts after the colon and
    // white space, which atol skips, and ends before the unit. A field not found gives 0.
    if (line.compare(0, n, field) == 0) return std::atol(line.c_str() + n + 1);
  }
  return 0;
}

struct Measured {
  std::size_t text = 0;
  std::size_t peakHeap = 0;
  long rssGrowthKb = 0;
};

// call(buffer, flag) is the export; the first call asks for the length.
Measured Measure(const std::function<int(char*, int)>& call) {
  std::vector<char> probe(TVX_OUTPUT_LIMIT);
  // With flag 0 a text too long for the buffer is answered with its length, which is what the
  // second call needs.
  const int n = call(probe.data(), 0);
  if (n <= 0) {
    std::fprintf(stderr, "memory: the text fits the buffer; nothing to measure\n");
    std::exit(2);
  }
  // One more for the terminating zero. Filling it makes its pages resident now, so they do not
  // show up as growth during the call.
  std::vector<char> buffer(static_cast<std::size_t>(n) + 1, '#');
  {
    // The inner block closes the stream, and so writes the 5, before the first reading below.
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";  // resets the resident high-water mark
  }
  const long rssBefore = StatusKb("VmRSS:");
  const std::size_t before = g_live;
  // Lowers the old peak to the present level. If 12 MB are live now and the peak during the call
  // is 32 MB, the call accounts for 20.
  g_peak = g_live;
  const int r = call(buffer.data(), 1);
  Measured m;
  // Taken before StatusKb runs again, as its stream and string allocate too.
  m.peakHeap = g_peak - before;
  m.rssGrowthKb = StatusKb("VmHWM:") - rssBefore;
  m.text = std::strlen(buffer.data());
  // The second call must succeed and deliver exactly the length the first one announced, or the
  // ratios would describe some other text.
  if (r != 0 || m.text != static_cast<std::size_t>(n)) {
    std::fprintf(stderr, "memory: the call with flag 1 returned %d, %zu bytes\n", r, m.text);
    std::exit(2);
  }
  return m;
}

// Characters in the single large value. The 100000 rows of 98 characters come to about the same,
// so the two kinds of case compare.
constexpr std::size_t kTarget = 10 * 1000 * 1000;


struct Case {
  const char* name;
  std::function<int(char*, int)> call;
};

const std::string kItems = bench::DataDir() + "/memory-items.db";

// The position in this list is the case number handed to the child, which builds the same list
// again. The names are held in char arrays where the export takes a pointer to non-const.
std::vector<Case> Cases(const std::string& manyRows, const std::string& oneValue) {
  return {
      {"GetListForContact, all 50000",
       [](char* out, int flag) {
         char owner[] = "big", contact[] = "c";
         return GetListForContact(out, "root", owner, contact, "", 1, -1, kItems.c_str(), flag);
       }},
      {"ItemFromHash, 50000 rows",
       [](char* out, int flag) {
         char owner[] = "big";
         return ItemFromHash(out, "same", kItems.c_str(), owner, flag);
       }},
      {"GetMimeTypes, 100000 rows",
       [=](char* out, int flag) { return GetMimeTypes(out, manyRows.c_str(), flag); }},
      {"GetMimeTypes, one value",
       [=](char* out, int flag) { return GetMimeTypes(out, oneValue.c_str(), flag); }},
      {"GetTemplateTags, 100000 rows",
       [=](char* out, int flag) { return GetTemplateTags(out, manyRows.c_str(), flag); }},
      {"GetTemplateTags, one value",
       [=](char* out, int flag) { return GetTemplateTags(out, oneValue.c_str(), flag); }},
  };
}

const std::string kManyRows = bench::DataDir() + "/memory-rows.db";
const std::string kOneValue = bench::DataDir() + "/memory-value.db";

// One case in a process of its own, so that neither the heap nor the
// resident set carries anything over from another case.
void RunCase(std::size_t index) {
  const Case c = Cases(kManyRows, kOneValue).at(index);
  const Measured m = Measure(c.call);
  // 25 million bytes of peak for a text of 10 million give 2.50; from 3.00 on the row is marked.
  // The resident growth has no mark.
  const double heap = static_cast<double>(m.peakHeap) / static_cast<double>(m.text);
  const double rss = m.rssGrowthKb * 1024.0 / static_cast<double>(m.text);
  bench::Report() << std::left << std::setw(34) << c.name << std::right << std::setw(12) << m.text
                  << std::setw(14) << m.peakHeap << std::fixed << std::setprecision(2)
                  << std::setw(7) << heap << (heap < 3.0 ? " " : "!") << std::setw(14)
                  << m.rssGrowthKb * 1024 << std::setw(7) << rss << "\n";
}

void MakeDatabases() {
  bench::CreateDatabase(kManyRows, bench::SchemaSql());
  // The recursive query counts up to the number of rows, so no data file is needed.
  bench::ExecOrDie(
      kManyRows,
      "BEGIN;"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000)"
      " INSERT INTO MimeTypes SELECT printf('type%06d', i), printf('%.88c', 'm') FROM n;"
      "INSERT INTO TemplateTags (Tag, Replacement) SELECT FileType, MimeType FROM MimeTypes;"
      "COMMIT");
  bench::CreateDatabase(kItems, bench::SchemaSql());
  // All 50000 rows share one owner and one hash, so a lookup by that hash has to return them all.
  // The long paths make up most of the text.
  bench::ExecOrDie(
      kItems,
      "BEGIN;"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 50000)"
      " INSERT INTO Items (TUserID, Security, LocalPath, FileHash, DisplayName, IsDirectory,"
      " FileSize, Comment) SELECT 'big', '0', printf('/home/big/%.130c/%06d', 'p', i), 'same',"
      " printf('item%06d', i), '0', '100', 'c' FROM n;"
      "COMMIT");
  bench::CreateDatabase(kOneValue, bench::SchemaSql());
  bench::ExecOrDie(kOneValue, "INSERT INTO MimeTypes VALUES ('big', printf('%." +
                                  std::to_string(kTarget) +
                                  "c', 'v'));"
                                  "INSERT INTO TemplateTags (Tag, Replacement) SELECT * FROM MimeTypes;");
}

}  // namespace

int main(int argc, char** argv) {
  bench::SendStdoutToNull();
  // The child's branch. It relies on the databases the parent has made and must not make them
  // again.
  if (argc == 3 && std::strcmp(argv[1], "--case") == 0) {
    RunCase(static_cast<std::size_t>(std::atoi(argv[2])));
    return 0;
  }
  MakeDatabases();
  bench::Report() << "Peak memory of one call with flag 1, each in a fresh process"
                     " (target: below 3x the text)\n"
                  << std::left << std::setw(34) << "call" << std::right << std::setw(12)
                  << "text bytes" << std::setw(14) << "peak heap" << std::setw(8) << "x text"
                  << std::setw(14) << "RSS growth" << std::setw(7) << "x text" << "\n";
  const std::size_t cases = Cases(kManyRows, kOneValue).size();
  for (std::size_t i = 0; i < cases; ++i) {
    const std::string index = std::to_string(i);
    const pid_t child = fork();
    if (child == 0) {
      // Descriptor 1 leads to /dev/null since the start of main. The new program takes its report
      // from there, so it is pointed back at the real output first.
      dup2(bench::ReportFd(), STDOUT_FILENO);  // the child sends it to /dev/null again
      // Starting the program afresh also resets the counters and the heap, which fork alone would
      // carry over. It returns only on failure, and _exit then leaves without flushing buffers
      // copied from the parent.
      execl("/proc/self/exe", argv[0], "--case", index.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    // Waits before starting the next, so the cases do not overlap and their rows come in order.
    waitpid(child, &status, 0);
    // A child that was killed or failed ends the whole run, rather than leaving a row out
    // unnoticed.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return 2;
  }
  return 0;
}
