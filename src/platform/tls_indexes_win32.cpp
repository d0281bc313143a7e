// The DLL's TLS indexes, handed back when it is unloaded. The C++ runtime's
// thread library (winpthreads, linked in whole) takes one for its thread
// records on first use, at every load, and never frees it; a process has
// 1088, so a host that loads and frees the DLL ran out after as many cycles.
// The DLL's link routes every TlsAlloc of its code through the import's
// --wrap below, which remembers each index for ReleaseTlsIndexes.
#include <windows.h>

#include "platform.h"

// The import's pointer, as the linker names it for each architecture.
#ifdef _WIN64
#  define TVX_TLS_ALLOC_IMPORT(prefix) #prefix "__imp_TlsAlloc"
#else
#  define TVX_TLS_ALLOC_IMPORT(prefix) "_" #prefix "_imp__TlsAlloc@0"
#endif

using TlsAllocFn = DWORD(WINAPI*)();

extern "C" const TlsAllocFn gRealTlsAlloc __asm__(TVX_TLS_ALLOC_IMPORT(__real_));

namespace {

// The runtime's index, the size-query guard's, and room to spare; one beyond
// the room would stay taken, as every index did before.
constexpr LONG kMaxIndexes = 8;
DWORD gIndexes[kMaxIndexes];
volatile LONG gIndexCount = 0;

DWORD WINAPI RecordingTlsAlloc() {
  const DWORD index = gRealTlsAlloc();
  if (index != TLS_OUT_OF_INDEXES) {
    const LONG slot = ::InterlockedIncrement(&gIndexCount) - 1;
    if (slot < kMaxIndexes) gIndexes[slot] = index;
  }
  return index;
}

}  // namespace

extern "C" const TlsAllocFn gWrappedTlsAlloc __asm__(TVX_TLS_ALLOC_IMPORT(__wrap_));
extern "C" const TlsAllocFn gWrappedTlsAlloc = RecordingTlsAlloc;

// winpthreads' TLS callback: at a thread's end it closes the two handles and
// frees the key values that it keeps for that thread. Once the DLL is gone
// nothing calls it, so the unloading thread gets its turn here.
extern "C" const PIMAGE_TLS_CALLBACK __xl_f;

namespace tvx::platform {

void ReleaseTlsIndexes() {
  __xl_f(nullptr, DLL_THREAD_DETACH, nullptr);
  const LONG count = gIndexCount < kMaxIndexes ? gIndexCount : kMaxIndexes;
  for (LONG k = 0; k < count; ++k) ::TlsFree(gIndexes[k]);
  gIndexCount = 0;
}

}  // namespace tvx::platform
