// The shared library is the core library linked whole; this unit only gives
// the target a source of its own, and on Windows its entry point.
#ifdef _WIN32
#  include <windows.h>

#  include <sqlite3.h>

#  include "platform/platform.h"

namespace __gnu_cxx {
// libstdc++'s release of its emergency exception pool, which nothing else
// frees: declared by no header, kept for memory checkers and for this.
void __freeres() noexcept;
}  // namespace __gnu_cxx

// A host that loads the DLL for a while and frees it again must get back what
// the load set up: the engine's mutexes, caches and heap, and the C++
// runtime's exception pool (tens of kilobytes a cycle otherwise), every
// thread's state (the size query's remembered answers, the sessions, whose
// connections close first, before the engine shuts down), and the TLS
// indexes (a process has 1088). Only on FreeLibrary (reserved null): at
// process exit the other threads are gone mid-call and the loader lock
// forbids the work, and all of it goes anyway (a batch left open is rolled
// back from its journal by the next open).
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
  if (reason == DLL_THREAD_DETACH) tvx::platform::ReleaseThreadState();
  if (reason == DLL_PROCESS_DETACH && reserved == nullptr) {
    tvx::platform::ReleaseAllThreadStates();
    sqlite3_shutdown();
    __gnu_cxx::__freeres();
    tvx::platform::ReleaseTlsIndexes();
  }
  return TRUE;
}
#endif
