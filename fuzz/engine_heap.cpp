#include "engine_heap.h"

#include <pthread.h>
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#include <sqlite3.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

// The sanitizer's interface, where the program has the sanitizer: a build
// without it (for source coverage, say) gets the heap without the poison.
#pragma weak __asan_poison_memory_region
#pragma weak __asan_unpoison_memory_region
#pragma weak __sanitizer_print_stack_trace

namespace tvx_fuzz {
namespace {

void Poison(void* p, std::size_t n) {
  if (&__asan_poison_memory_region != nullptr) __asan_poison_memory_region(p, n);
}

void Unpoison(void* p, std::size_t n) {
  if (&__asan_unpoison_memory_region != nullptr) __asan_unpoison_memory_region(p, n);
}

// Each block starts with its header, which stays poisoned and so also serves
// as the gap after the block before it. Sizes up to kSmall come in steps of
// 16 bytes, then in powers of two up to kLarge; larger blocks come from the
// sanitizer's own heap.
constexpr std::size_t kHeader = 16;
constexpr std::size_t kStep = 16;
constexpr std::size_t kSmall = 4096;
constexpr int kSmallClasses = static_cast<int>(kSmall / kStep);
constexpr int kClasses = kSmallClasses + 8;  // 8 KiB .. 1 MiB, kLarge
constexpr std::size_t kArena = std::size_t{64} << 20;
// Freed bytes kept poisoned before reuse: a use right after a free (of a
// statement's column text, say) hits a poisoned block, and reuse stays in
// the cache.
constexpr std::size_t kQuarantine = std::size_t{64} << 10;
constexpr std::uint16_t kOwn = 0x7c5e;
constexpr std::uint16_t kFreed = 0xdead;
constexpr std::uint16_t kForeign = 0xffff;  // class of a block from the sanitizer's heap

struct Header {
  std::uint32_t size;
  std::uint16_t cls;
  std::uint16_t magic;
  std::uint64_t unused;
};
static_assert(sizeof(Header) == kHeader, "the header keeps blocks 16-byte aligned");

// Freed blocks wait here, oldest first, before they go back to their class.
// The ring and the free lists live apart from the blocks, so that handing a
// block out or taking it back touches no cold memory but the block itself.
struct Held {
  char* block;
  int cls;
};
constexpr std::size_t kRing = std::size_t{1} << 16;
Held g_ring[kRing];
std::size_t g_ringHead = 0;  // the oldest
std::size_t g_ringCount = 0;
std::size_t g_heldBytes = 0;
std::vector<char*> g_free[kClasses];
char* g_next = nullptr;
char* g_end = nullptr;
std::size_t g_inUse = 0;
pthread_t g_thread;
bool g_threadKnown = false;

[[noreturn]] void Fail(const char* what, const void* p) {
  std::fprintf(stderr, "engine heap: %s %p\n", what, p);
  if (&__sanitizer_print_stack_trace != nullptr) __sanitizer_print_stack_trace();
  std::abort();
}

void OneThread() {
  if (!g_threadKnown) {
    g_thread = pthread_self();
    g_threadKnown = true;
  } else if (pthread_equal(g_thread, pthread_self()) == 0) {
    Fail("used from a second thread", nullptr);
  }
}

int ClassOf(std::size_t n) {
  if (n <= kSmall) return static_cast<int>((n + kStep - 1) / kStep) - 1;
  int cls = kSmallClasses;
  for (std::size_t cap = 2 * kSmall; cap < n; cap *= 2) ++cls;
  return cls < kClasses ? cls : -1;
}

std::size_t Capacity(int cls) {
  if (cls < kSmallClasses) return static_cast<std::size_t>(cls + 1) * kStep;
  return kSmall << (cls - kSmallClasses + 1);
}

// Headers are poisoned; this file is built without the sanitizer's checks.
Header ReadHeader(const void* p) {
  Header h;
  std::memcpy(&h, static_cast<const char*>(p) - kHeader, sizeof h);
  return h;
}

void WriteHeader(void* p, const Header& h) {
  std::memcpy(static_cast<char*>(p) - kHeader, &h, sizeof h);
}

char* Carve(std::size_t capacity) {
  const std::size_t stride = kHeader + capacity;
  // The last block of an arena needs a header's room after it as its gap.
  if (g_next == nullptr || static_cast<std::size_t>(g_end - g_next) < stride + kHeader) {
    void* arena = mmap(nullptr, kArena, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (arena == MAP_FAILED) return nullptr;
    Poison(arena, kArena);
    g_next = static_cast<char*>(arena);
    g_end = g_next + kArena;
  }
  char* block = g_next;
  g_next += stride;
  return block + kHeader;
}

void* Malloc(int n) {
  OneThread();
  if (n < 0) return nullptr;
  const auto size = static_cast<std::size_t>(n);
  const int cls = ClassOf(size);
  char* p = nullptr;
  if (cls < 0) {
    auto* raw = static_cast<char*>(std::malloc(kHeader + size));
    if (raw == nullptr) return nullptr;
    p = raw + kHeader;
  } else if (!g_free[cls].empty()) {
    p = g_free[cls].back();
    g_free[cls].pop_back();
  } else {
    p = Carve(Capacity(cls));
    if (p == nullptr) return nullptr;
  }
  const auto tag = cls < 0 ? kForeign : static_cast<std::uint16_t>(cls);
  WriteHeader(p, {static_cast<std::uint32_t>(size), tag, kOwn, 0});
  if (cls >= 0) Unpoison(p, size);
  ++g_inUse;
  return p;
}

void Free(void* ptr) {
  if (ptr == nullptr) return;
  OneThread();
  auto* p = static_cast<char*>(ptr);
  Header h = ReadHeader(p);
  if (h.magic == kFreed) Fail("double free of", p);
  if (h.magic != kOwn) Fail("free of a block it did not hand out:", p);
  --g_inUse;
  if (h.cls == kForeign) {
    std::free(p - kHeader);
    return;
  }
  const std::size_t capacity = Capacity(static_cast<int>(h.cls));
  Poison(p, capacity);
  h.magic = kFreed;
  WriteHeader(p, h);
  while (g_ringCount == kRing || (g_ringCount > 0 && g_heldBytes + capacity > kQuarantine)) {
    const Held oldest = g_ring[g_ringHead];
    g_ringHead = (g_ringHead + 1) % kRing;
    --g_ringCount;
    g_heldBytes -= Capacity(oldest.cls);
    g_free[oldest.cls].push_back(oldest.block);
  }
  g_ring[(g_ringHead + g_ringCount) % kRing] = {p, static_cast<int>(h.cls)};
  ++g_ringCount;
  g_heldBytes += capacity;
}

int Size(void* p) {
  const Header h = ReadHeader(p);
  if (h.magic != kOwn) Fail("size of a block not in use:", p);
  return static_cast<int>(h.size);
}

void* Realloc(void* p, int n) {
  if (p == nullptr) return Malloc(n);
  const Header h = ReadHeader(p);
  if (h.magic != kOwn) Fail("realloc of a block not in use:", p);
  void* q = Malloc(n);
  if (q == nullptr) return nullptr;
  std::memcpy(q, p, std::min<std::size_t>(h.size, static_cast<std::size_t>(n)));
  Free(p);
  return q;
}

// Exact sizes: the engine may use every byte that Size reports, and no more.
int Roundup(int n) { return n; }
int Init(void*) { return SQLITE_OK; }
void Shutdown(void*) {}

const sqlite3_mem_methods kMethods = {Malloc,  Free, Realloc,  Size,
                                      Roundup, Init, Shutdown, nullptr};

}  // namespace

void UseEngineHeap() {
  if (sqlite3_config(SQLITE_CONFIG_SINGLETHREAD) != SQLITE_OK ||
      sqlite3_config(SQLITE_CONFIG_MALLOC, &kMethods) != SQLITE_OK ||
      sqlite3_config(SQLITE_CONFIG_LOOKASIDE, 0, 0) != SQLITE_OK ||
      sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) != SQLITE_OK) {
    Fail("cannot be set up: the engine is initialised already", nullptr);
  }
}

std::size_t EngineBlocksInUse() { return g_inUse; }

}  // namespace tvx_fuzz
