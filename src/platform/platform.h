// The one place that knows the platform: notices, trace output, how a path
// argument is read, the file system queries of AddLink and where each
// thread's state lives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tolvexstore.h"

namespace tvx {
struct ThreadState;
}  // namespace tvx

namespace tvx::platform {

enum class NoticeStyle {
  kStatement,  // plain OK box: a statement failed while running
  kLibrary,    // OK box with an exclamation icon, caption = host executable
};

// What a notice is about, as the host's handler is told.
enum class NoticeKind {
  kStatement = TVX_NOTICE_STATEMENT,       // statement style
  kBusyTimeout = TVX_NOTICE_BUSY_TIMEOUT,  // the others: library style
  kOpenFailed = TVX_NOTICE_OPEN_FAILED,
  kStatementFailed = TVX_NOTICE_STATEMENT_FAILED,
};

// Presents a notice and returns once it has been dismissed: to the test
// sink when one is set, else to the host's handler, else as
// TOLVEXSTORE_NOTICES asks (stderr, debug, none), else the platform's own
// way (Windows: a message box; elsewhere one line on standard error:
// caption, ": ", text).
void ShowNotice(NoticeKind kind, const std::string& caption, const std::string& text);

// Full path of the executable of the process that loaded the library.
std::string HostExecutablePath();

// Library notice: exclamation style, captioned with the host's path.
void ShowLibraryNotice(NoticeKind kind, const std::string& text);

// Receives every notice instead of the host's handler and the platform when
// set (tests). Passing nullptr restores them. Safe to swap from any thread.
using NoticeSink = void (*)(NoticeStyle style, const std::string& caption, const std::string& text);
void SetNoticeSink(NoticeSink sink);

// The host's handler of SetNoticeHandler; nullptr restores the default.
void SetNoticeHandler(TvxNoticeHandler handler, void* context);

// Trace lines go to the host's standard output through C stdio, one write per
// call so that lines of concurrent processes do not interleave mid-line;
// TOLVEXSTORE_TRACE=off drops them, stderr and debug send them there.
void Trace(const std::string& text);
void Trace(const char* text);

// The platform's pieces of the two streams' routes.
namespace detail {
// The value of an environment variable of the process, empty when unset.
std::string Environment(const char* name);
// One write of a whole line to standard error.
void WriteStandardError(const std::string& line);
// Text for a debugger (Windows: OutputDebugStringW; elsewhere standard error).
void WriteDebugger(const std::string& utf8);
// Text as UTF-8: on Windows text that is not well-formed UTF-8 is read in the
// ANSI code page, as a caller's path may be; elsewhere bytes stay as they are.
std::string Utf8(const std::string& text);
// HostExecutablePath in UTF-8.
std::string HostExecutablePathUtf8();
// The platform's own presentation: a message box, or standard error.
void PresentNotice(NoticeStyle style, const std::string& caption, const std::string& text);
}  // namespace detail

// How Windows reads the bytes of a path argument. Hosts pass paths either in
// the ANSI code page, as every ...A function of Windows takes them, or in
// UTF-8, as SQLite takes them. Non-ASCII ANSI text is almost never
// well-formed UTF-8 by chance, so a path is read as UTF-8 exactly when it is
// well-formed UTF-8. Elsewhere paths are bytes and are passed on as they are.
// A name that worked before this rule keeps working: where the reading it
// picks names nothing and the one used before names something, that stands.
enum class PathEncoding {
  kAscii,  // no byte above 0x7F: the same text in every reading
  kUtf8,   // well-formed UTF-8 (no overlong forms, surrogates or values
           // above U+10FFFF) with at least one non-ASCII character
  kAnsi,   // anything else: text in the ANSI code page
};
PathEncoding ClassifyPath(std::string_view path);

// The database path as SQLite takes it: UTF-8 on Windows, the bytes as they
// are elsewhere. Notices show the caller's own bytes.
std::string EnginePath(const char* path);

// The engine's file layer for a connection that waits (sqlite3_open_v2's
// zVfs): on Windows one that rides out another process's hold on the
// database file, its journal or its WAL file, up to timeoutMs from each
// open; nullptr, the engine's own, elsewhere. A hold is an open without
// write sharing (antivirus, backup and sync tools): where the engine's open
// for writing meets it and comes back read-only or failed, and opening the
// file for writing meets a sharing violation, it waits with a growing pause
// and opens the file again. A file that cannot be written for good (the
// read-only attribute, no write access, read-only media) is answered at
// once, as the engine answers it.
// A connection that only reads takes the engine's read-only open where the
// holder shares reading, and waits only where no open succeeds at all.
enum class Access { kRead, kWrite };
const char* HoldWaitingVfs(int timeoutMs, Access access);

// Windows file attribute bits, as AddLink tests them.
constexpr std::uint32_t kAttrReadOnly = 1;
constexpr std::uint32_t kAttrHidden = 2;
constexpr std::uint32_t kAttrSystem = 4;
constexpr std::uint32_t kAttrDirectory = 16;
constexpr std::uint32_t kAttrArchive = 32;
constexpr std::uint32_t kAttrDevice = 64;

// Attribute bits of an existing file or directory; false when the path has
// no status (missing, or 260 characters or longer). On Windows the path is
// read as ClassifyPath says, and its characters are counted.
bool PathAttributes(const char* path, std::uint32_t* attributes);

// Opens an existing file for reading, sharing read and write, and closes it
// again. Fails for directories and missing paths.
bool CanOpenForReading(const char* path);

// Which file a path names now, as the engine reads the path: its device and
// inode on POSIX, its volume serial number and file index on Windows. False
// when the path names nothing.
struct FileIdentity {
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  bool operator==(const FileIdentity& o) const { return volume == o.volume && index == o.index; }
  bool operator!=(const FileIdentity& o) const { return !(*this == o); }
};
bool IdentifyFile(const char* path, FileIdentity* identity);

// The calling thread's state (core/thread_state.h), zero at first: the same
// on every call from that thread. nullptr only when no memory is left.
ThreadState* CurrentThreadState();

// From now on the calling thread's end hands its state to
// ReleaseThreadResources (core/thread_state.h). Windows does so for every
// thread anyway (ReleaseThreadState); on POSIX it takes a thread_local with
// a destructor, which keeps the library loaded until the thread ends, so
// only threads that hold resources call this.
void ReleaseAtThreadEnd();

// Windows keeps each thread's state on the heap, so that a library that is
// loaded and freed again hands it back, after ReleaseThreadResources: the
// calling thread's at its end, every thread's when the library is unloaded
// (no thread may be inside it then; its TLS index goes with
// ReleaseTlsIndexes). Elsewhere it is the thread's own storage and these do
// nothing.
void ReleaseThreadState();
void ReleaseAllThreadStates();

#ifdef _WIN32
// Frees every TLS index that code in the DLL took and still holds, the C++
// runtime's included, after the runtime's thread library has let go of the
// calling thread; the DLL's last act when it is unloaded. Only in the DLL,
// whose link routes TlsAlloc and TlsFree through the file that keeps them.
void ReleaseTlsIndexes();
#endif

}  // namespace tvx::platform
