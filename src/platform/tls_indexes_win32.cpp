// The DLL's TLS indexes, handed back when it is unloaded. The C++ runtime's
// thread library (winpthreads, linked in whole) takes one for its thread
// records on first use, at every load, and never frees it; a process has
// 1088, so a host that loads and frees the DLL ran out after as many cycles.
// The DLL's link routes every TlsAlloc and TlsFree of its code through the
// imports' --wrap below, which keep the record of the indexes still held.
#include <windows.h>

#include "platform.h"
#include "tls_index_record.h"

// The symbols as this architecture's linker names them, the imports' real
// and wrapped pointers and winpthreads' TLS callback, come from the list that
// also makes the link's --wrap options (cmake/WrappedImports.cmake).
#if !defined(TVX_REAL_TLSALLOC) || !defined(TVX_WRAPPED_TLSALLOC) || !defined(TVX_REAL_TLSFREE) || \
    !defined(TVX_WRAPPED_TLSFREE) || !defined(TVX_THREAD_LIBRARY_CALLBACK)
#  error "the build defines the wrapped imports' symbols (cmake/WrappedImports.cmake)"
#endif

using TlsAllocFn = DWORD(WINAPI*)();
using TlsFreeFn = BOOL(WINAPI*)(DWORD);

extern "C" const TlsAllocFn gRealTlsAlloc __asm__(TVX_REAL_TLSALLOC);
extern "C" const TlsFreeFn gRealTlsFree __asm__(TVX_REAL_TLSFREE);

namespace {

// The runtime's index, the size-query guard's, and room to spare.
tvx::platform::TlsIndexRecord<8> gIndexes;

DWORD WINAPI RecordingTlsAlloc() {
  const DWORD index = gRealTlsAlloc();
  if (index != TLS_OUT_OF_INDEXES) gIndexes.Taken(index);
  return index;
}

// Forgotten first: once freed, the number may be another module's.
BOOL WINAPI RecordingTlsFree(DWORD index) {
  gIndexes.Freed(index);
  return gRealTlsFree(index);
}

}  // namespace

extern "C" const TlsAllocFn gWrappedTlsAlloc __asm__(TVX_WRAPPED_TLSALLOC);
extern "C" const TlsAllocFn gWrappedTlsAlloc = RecordingTlsAlloc;
extern "C" const TlsFreeFn gWrappedTlsFree __asm__(TVX_WRAPPED_TLSFREE);
extern "C" const TlsFreeFn gWrappedTlsFree = RecordingTlsFree;

// winpthreads' TLS callback: at a thread's end it closes the two handles and
// frees the key values that it keeps for that thread. Once the DLL is gone
// nothing calls it, so the unloading thread gets its turn here. It is the
// library's internal, read in the release that cmake/Winpthreads.cmake names;
// the configure stops on another.
extern "C" const PIMAGE_TLS_CALLBACK gThreadLibraryCallback __asm__(TVX_THREAD_LIBRARY_CALLBACK);

namespace tvx::platform {

void ReleaseTlsIndexes() {
  gThreadLibraryCallback(nullptr, DLL_THREAD_DETACH, nullptr);
  // Through the wrapped import, as any call: lld takes an import in only for
  // a name that code of the link uses, and leaves a real pointer that nothing
  // else names null.
  gIndexes.FreeAll([](std::uint32_t index) { ::TlsFree(index); });
}

}  // namespace tvx::platform
