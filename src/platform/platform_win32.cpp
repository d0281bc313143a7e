#include <windows.h>

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "core/thread_state.h"
#include "platform/platform.h"

namespace tvx::platform {
namespace {

template <BOOL(WINAPI* Close)(HANDLE)>
struct HandleCloser {
  void operator()(HANDLE h) const { Close(h); }
};
using FileHandle = std::unique_ptr<void, HandleCloser<&::CloseHandle>>;
using SearchHandle = std::unique_ptr<void, HandleCloser<&::FindClose>>;

// The path in UTF-16 as the given code page reads it; empty when it cannot
// be read at all. Flags 0, as the ...A functions and SQLite convert, so that
// each reading names what theirs named.
std::wstring Widen(const char* path, UINT codePage) {
  const int n = ::MultiByteToWideChar(codePage, 0, path, -1, nullptr, 0);
  if (n <= 0) return std::wstring();
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  if (::MultiByteToWideChar(codePage, 0, path, -1, wide.data(), n) != n) return std::wstring();
  wide.pop_back();  // the terminator
  return wide;
}

bool Exists(const std::wstring& path) {
  return !path.empty() && ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// What the ...W file calls are asked about: the path read as ClassifyPath
// says. A name that worked before keeps working: FindFirstFileA and
// CreateFileA read every path in the ANSI code page, so where the UTF-8
// reading names nothing and that one does, it stands.
std::wstring FilePath(const char* path) {
  if (ClassifyPath(path) != PathEncoding::kUtf8) return Widen(path, CP_ACP);
  std::wstring utf8 = Widen(path, CP_UTF8);
  if (Exists(utf8)) return utf8;
  std::wstring ansi = Widen(path, CP_ACP);
  return Exists(ansi) ? ansi : utf8;
}

}  // namespace

void PresentNotice(NoticeStyle style, const std::string& caption, const std::string& text) {
  // A host without a desktop (an installer, a script, the command-line tool)
  // asks for its notices on standard error, one line each as elsewhere; a
  // box there would wait for a click that never comes.
  char where[8] = {};
  if (::GetEnvironmentVariableA("TOLVEXSTORE_NOTICES", where, sizeof where) == 6 &&
      std::string_view(where) == "stderr") {
    const std::string line = caption + ": " + text + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    return;
  }
  UINT type = MB_OK;
  if (style == NoticeStyle::kLibrary) type |= MB_ICONEXCLAMATION;
  ::MessageBoxA(nullptr, text.c_str(), caption.c_str(), type);
}

std::string HostExecutablePath() {
  char path[MAX_PATH + 1] = {};
  DWORD n = ::GetModuleFileNameA(nullptr, path, MAX_PATH);
  return std::string(path, n);
}

std::string EnginePath(const char* path) {
  if (ClassifyPath(path) != PathEncoding::kAnsi) return path;
  const std::wstring wide = Widen(path, CP_ACP);
  // Not expected for text that came from a code page; the engine then gets
  // the bytes, as it always did.
  if (wide.empty()) return path;
  // SQLite used to get these bytes and made a file of its own UTF-8 reading
  // of them; that database stays in use until one has the right name.
  if (!Exists(wide) && Exists(Widen(path, CP_UTF8))) return path;
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return path;
  std::string utf8(static_cast<std::size_t>(n), '\0');
  if (::WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, utf8.data(), n, nullptr, nullptr) != n) {
    return path;
  }
  utf8.pop_back();  // the terminator
  return utf8;
}

bool PathAttributes(const char* path, std::uint32_t* attributes) {
  std::wstring name = FilePath(path);
  if (name.size() >= MAX_PATH) return false;
  // FindFirstFileW would take these as a pattern and answer for whatever
  // matches; no Windows file name holds them.
  if (name.find_first_of(L"*?") != std::wstring::npos) return false;
  // It finds nothing for a trailing separator either, where the directory
  // before it is meant (a drive root keeps its own).
  while (name.size() > 1 && (name.back() == L'\\' || name.back() == L'/') &&
         name[name.size() - 2] != L':') {
    name.pop_back();
  }
  WIN32_FIND_DATAW data;
  HANDLE h = ::FindFirstFileW(name.c_str(), &data);
  if (h == INVALID_HANDLE_VALUE) return false;
  const SearchHandle search(h);
  *attributes = data.dwFileAttributes;
  return true;
}

bool CanOpenForReading(const char* path) {
  const std::wstring name = FilePath(path);
  // Windows itself refuses such paths; Wine would not, so say it here.
  if (name.size() >= MAX_PATH) return false;
  HANDLE h = ::CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const FileHandle file(h);
  return true;
}

namespace {

// Every thread's state, linked so that an unload can free that of threads
// that are still running. A thread_local would not do: GCC's 32-bit Windows
// build emulates it with blocks that nothing frees when the DLL is unloaded.
struct ThreadBlock {
  ThreadBlock* prev;
  ThreadBlock* next;
  ThreadState state;
};

SRWLOCK gBlocksLock = SRWLOCK_INIT;
ThreadBlock* gBlocks = nullptr;
INIT_ONCE gIndexOnce = INIT_ONCE_STATIC_INIT;
DWORD gIndex = TLS_OUT_OF_INDEXES;

BOOL CALLBACK AllocateIndex(PINIT_ONCE, PVOID, PVOID*) {
  gIndex = ::TlsAlloc();
  return TRUE;
}

void Unlink(ThreadBlock* block) {
  if (block->prev)
    block->prev->next = block->next;
  else
    gBlocks = block->next;
  if (block->next) block->next->prev = block->prev;
}

}  // namespace

ThreadState* CurrentThreadState() {
  // TlsGetValue resets the thread's last error, which a host may still read.
  const DWORD lastError = ::GetLastError();
  ::InitOnceExecuteOnce(&gIndexOnce, AllocateIndex, nullptr, nullptr);
  if (gIndex == TLS_OUT_OF_INDEXES) return nullptr;
  auto* block = static_cast<ThreadBlock*>(::TlsGetValue(gIndex));
  if (block == nullptr) {
    // Zeroed: a fresh state, and no links yet.
    block = static_cast<ThreadBlock*>(
        ::HeapAlloc(::GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(ThreadBlock)));
    if (block != nullptr) {
      ::AcquireSRWLockExclusive(&gBlocksLock);
      block->next = gBlocks;
      if (gBlocks) gBlocks->prev = block;
      gBlocks = block;
      ::ReleaseSRWLockExclusive(&gBlocksLock);
      ::TlsSetValue(gIndex, block);
    }
  }
  ::SetLastError(lastError);
  return block != nullptr ? &block->state : nullptr;
}

void ReleaseThreadState() {
  if (gIndex == TLS_OUT_OF_INDEXES) return;
  auto* block = static_cast<ThreadBlock*>(::TlsGetValue(gIndex));
  if (block == nullptr) return;
  ::TlsSetValue(gIndex, nullptr);
  ::AcquireSRWLockExclusive(&gBlocksLock);
  Unlink(block);
  ::ReleaseSRWLockExclusive(&gBlocksLock);
  ::HeapFree(::GetProcessHeap(), 0, block);
}

void ReleaseAllThreadStates() {
  if (gIndex == TLS_OUT_OF_INDEXES) return;
  ::AcquireSRWLockExclusive(&gBlocksLock);
  while (gBlocks != nullptr) {
    ThreadBlock* block = gBlocks;
    Unlink(block);
    ::HeapFree(::GetProcessHeap(), 0, block);
  }
  ::ReleaseSRWLockExclusive(&gBlocksLock);
  gIndex = TLS_OUT_OF_INDEXES;
}

}  // namespace tvx::platform
