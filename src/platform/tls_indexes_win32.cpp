// The DLL's TLS indexes, handed back when it is unloaded. The C++ runtime's
// thread library (winpthreads, linked in whole) takes one for its thread
// records on first use, at every load, and never frees it; a process has
// 1088, so a host that loads and frees the DLL ran out after as many cycles.
// The DLL's link routes every TlsAlloc of its code through the import's
// --wrap below, which remembers each index for ReleaseTlsIndexes.
#include <windows.h>

#include "platform.h"

// The symbols as each architecture's linker names them: the import's pointer
// (the link's --wrap option), what --wrap makes of it, and winpthreads' TLS
// callback.
#ifdef _WIN64
#  define TVX_REAL_TLS_ALLOC "__real___imp_TlsAlloc"
#  define TVX_WRAPPED_TLS_ALLOC "__wrap___imp_TlsAlloc"
#  define TVX_THREAD_LIBRARY_CALLBACK "__xl_f"
#else
#  define TVX_REAL_TLS_ALLOC "___real__imp__TlsAlloc@0"
#  define TVX_WRAPPED_TLS_ALLOC "___wrap__imp__TlsAlloc@0"
#  define TVX_THREAD_LIBRARY_CALLBACK "___xl_f"
#endif

using TlsAllocFn = DWORD(WINAPI*)();

extern "C" const TlsAllocFn gRealTlsAlloc __asm__(TVX_REAL_TLS_ALLOC);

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

extern "C" const TlsAllocFn gWrappedTlsAlloc __asm__(TVX_WRAPPED_TLS_ALLOC);
extern "C" const TlsAllocFn gWrappedTlsAlloc = RecordingTlsAlloc;

// winpthreads' TLS callback: at a thread's end it closes the two handles and
// frees the key values that it keeps for that thread. Once the DLL is gone
// nothing calls it, so the unloading thread gets its turn here.
extern "C" const PIMAGE_TLS_CALLBACK gThreadLibraryCallback __asm__(TVX_THREAD_LIBRARY_CALLBACK);

namespace tvx::platform {

void ReleaseTlsIndexes() {
  gThreadLibraryCallback(nullptr, DLL_THREAD_DETACH, nullptr);
  const LONG count = gIndexCount < kMaxIndexes ? gIndexCount : kMaxIndexes;
  for (LONG k = 0; k < count; ++k) ::TlsFree(gIndexes[k]);
  gIndexCount = 0;
}

}  // namespace tvx::platform
