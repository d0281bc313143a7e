#include <sqlite3.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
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

// UTF-16 to UTF-8; empty when it cannot be converted.
std::string Narrow(const std::wstring& wide) {
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return std::string();
  std::string utf8(static_cast<std::size_t>(n), '\0');
  if (::WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, utf8.data(), n, nullptr, nullptr) != n) {
    return std::string();
  }
  utf8.pop_back();  // the terminator
  return utf8;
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

namespace detail {

std::string Environment(const char* name) {
  char value[16] = {};
  const DWORD n = ::GetEnvironmentVariableA(name, value, sizeof value);
  // Longer values name no route.
  return n > 0 && n < sizeof value ? std::string(value, n) : std::string();
}

void WriteStandardError(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

void WriteDebugger(const std::string& utf8) {
  const std::wstring wide = Widen(utf8.c_str(), CP_UTF8);
  ::OutputDebugStringW(wide.c_str());
}

std::string Utf8(const std::string& text) {
  if (ClassifyPath(text) != PathEncoding::kAnsi) return text;
  return Narrow(Widen(text.c_str(), CP_ACP));
}

std::string HostExecutablePathUtf8() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n < path.size()) {
      path.resize(n);
      return Narrow(path);
    }
    path.resize(path.size() * 2);
  }
}

void PresentNotice(NoticeStyle style, const std::string& caption, const std::string& text) {
  UINT type = MB_OK;
  if (style == NoticeStyle::kLibrary) type |= MB_ICONEXCLAMATION;
  ::MessageBoxA(nullptr, text.c_str(), caption.c_str(), type);
}

}  // namespace detail

std::string HostExecutablePath() {
  char path[MAX_PATH + 1] = {};
  DWORD n = ::GetModuleFileNameA(nullptr, path, MAX_PATH);
  return std::string(path, n);
}

std::string EnginePath(const char* path) {
  // No path fails the call inside its guard, as the string made of it does
  // on other systems.
  if (path == nullptr) throw std::invalid_argument("no database path");
  if (ClassifyPath(path) != PathEncoding::kAnsi) return path;
  const std::wstring wide = Widen(path, CP_ACP);
  // Not expected for text that came from a code page; the engine then gets
  // the bytes, as it always did.
  if (wide.empty()) return path;
  // SQLite used to get these bytes and made a file of its own UTF-8 reading
  // of them; that database stays in use until one has the right name.
  if (!Exists(wide) && Exists(Widen(path, CP_UTF8))) return path;
  const std::string utf8 = Narrow(wide);
  return utf8.empty() ? std::string(path) : utf8;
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

bool IdentifyFile(const char* path, FileIdentity* identity) {
  // The engine's reading of the path, and no access: nothing another
  // program does to the file is kept out by this look.
  const std::wstring name = Widen(EnginePath(path).c_str(), CP_UTF8);
  if (name.empty()) return false;
  HANDLE h = ::CreateFileW(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const FileHandle file(h);
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(h, &info)) return false;
  identity->volume = info.dwVolumeSerialNumber;
  identity->index = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return true;
}

namespace {

// ---- holds by other processes ----------------------------------------------

enum class Probe {
  kWritable,     // opens for writing now: a hold, if any, is over
  kHeld,         // another handle keeps writers out for now
  kNotWritable,  // for good, or missing: not this layer's business
};

// The engine's share mode, so that the library's own connections never
// count as a hold.
Probe ProbeForWriting(const char* utf8Name) {
  const std::wstring name = Widen(utf8Name, CP_UTF8);
  if (name.empty()) return Probe::kNotWritable;
  HANDLE h =
      ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    ::CloseHandle(h);
    return Probe::kWritable;
  }
  const DWORD error = ::GetLastError();
  return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ? Probe::kHeld
                                                                           : Probe::kNotWritable;
}

// A test hook, not a setting: the hold tests shorten the wait with it so that
// a hold can outlast it. It only ever shortens.
int HoldTimeout(int timeoutMs) {
  const std::string value = detail::Environment("TOLVEXSTORE_TEST_HOLD_TIMEOUT_MS");
  if (value.empty()) return timeoutMs;
  const long shorter = std::strtol(value.c_str(), nullptr, 10);
  return shorter > 0 && shorter < timeoutMs ? static_cast<int>(shorter) : timeoutMs;
}

sqlite3_vfs* gBaseVfs = nullptr;
sqlite3_vfs gHoldVfs;
sqlite3_vfs gReadHoldVfs;
std::atomic<int> gHoldTimeoutMs{0};
INIT_ONCE gHoldVfsOnce = INIT_ONCE_STATIC_INIT;

constexpr int kRideOutFiles = SQLITE_OPEN_MAIN_DB | SQLITE_OPEN_MAIN_JOURNAL | SQLITE_OPEN_WAL;
constexpr DWORD kFirstPauseMs = 5;
constexpr DWORD kLongestPauseMs = 250;
// Opens in a row that come back read-only although the file opens for
// writing: the hold ended in between, or something else is at work.
constexpr int kUnheldRetries = 3;

int WaitingOpen(Access access, const char* name, sqlite3_file* file, int flags, int* outFlags) {
  int out = 0;
  int rc = gBaseVfs->xOpen(gBaseVfs, name, file, flags, &out);
  const bool usable =
      rc == SQLITE_OK && (access == Access::kRead || (out & SQLITE_OPEN_READONLY) == 0);
  if (usable || name == nullptr || (flags & SQLITE_OPEN_READWRITE) == 0 ||
      (flags & kRideOutFiles) == 0) {
    if (outFlags != nullptr) *outFlags = out;
    return rc;
  }
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(HoldTimeout(gHoldTimeoutMs.load()));
  DWORD pause = kFirstPauseMs;
  int unheld = 0;
  for (;;) {
    const Probe probe = ProbeForWriting(name);
    if (probe == Probe::kNotWritable) break;
    if (probe == Probe::kHeld) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      ::Sleep(std::min<DWORD>(pause, static_cast<DWORD>(left.count())));
      pause = std::min(pause * 2, kLongestPauseMs);
      unheld = 0;
    } else if (++unheld > kUnheldRetries) {
      break;
    }
    if (rc == SQLITE_OK) file->pMethods->xClose(file);
    out = 0;
    rc = gBaseVfs->xOpen(gBaseVfs, name, file, flags, &out);
    if (rc == SQLITE_OK && (access == Access::kRead || (out & SQLITE_OPEN_READONLY) == 0)) break;
  }
  if (outFlags != nullptr) *outFlags = out;
  return rc;
}

int HoldWaitingOpen(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* outFlags) {
  return WaitingOpen(Access::kWrite, name, file, flags, outFlags);
}

int ReadHoldWaitingOpen(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags,
                        int* outFlags) {
  return WaitingOpen(Access::kRead, name, file, flags, outFlags);
}

BOOL CALLBACK RegisterHoldVfs(PINIT_ONCE, PVOID, PVOID*) {
  gBaseVfs = sqlite3_vfs_find(nullptr);
  if (gBaseVfs == nullptr) return TRUE;
  // The engine's own layer in every other respect: its methods get this copy,
  // whose fields are its own.
  gHoldVfs = *gBaseVfs;
  gHoldVfs.zName = "tolvexstore-hold-waiting";
  gHoldVfs.pNext = nullptr;
  gHoldVfs.xOpen = HoldWaitingOpen;
  gReadHoldVfs = gHoldVfs;
  gReadHoldVfs.zName = "tolvexstore-hold-waiting-read";
  gReadHoldVfs.xOpen = ReadHoldWaitingOpen;
  if (sqlite3_vfs_register(&gHoldVfs, 0) != SQLITE_OK ||
      sqlite3_vfs_register(&gReadHoldVfs, 0) != SQLITE_OK) {
    gBaseVfs = nullptr;
  }
  return TRUE;
}

}  // namespace

const char* HoldWaitingVfs(int timeoutMs, Access access) {
  gHoldTimeoutMs.store(timeoutMs, std::memory_order_relaxed);
  ::InitOnceExecuteOnce(&gHoldVfsOnce, RegisterHoldVfs, nullptr, nullptr);
  if (gBaseVfs == nullptr) return nullptr;
  return access == Access::kRead ? gReadHoldVfs.zName : gHoldVfs.zName;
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

void ReleaseAtThreadEnd() {}  // ReleaseThreadState does it for every thread

void ReleaseThreadState() {
  if (gIndex == TLS_OUT_OF_INDEXES) return;
  auto* block = static_cast<ThreadBlock*>(::TlsGetValue(gIndex));
  if (block == nullptr) return;
  ReleaseThreadResources(block->state);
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
    ReleaseThreadResources(block->state);
    ::HeapFree(::GetProcessHeap(), 0, block);
  }
  ::ReleaseSRWLockExclusive(&gBlocksLock);
  gIndex = TLS_OUT_OF_INDEXES;
}

}  // namespace tvx::platform
