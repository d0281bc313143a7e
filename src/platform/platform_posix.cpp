#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "core/thread_state.h"
#include "platform/platform.h"

namespace tvx::platform {

// Windows refuses paths of MAX_PATH (260) characters or more.
constexpr std::size_t kMaxPath = 260;

namespace detail {

std::string Environment(const char* name) {
  // The library never changes the environment; a host that does while it
  // calls the library races with every reader of it, as with any library.
  const char* value = std::getenv(name);  // NOLINT(concurrency-mt-unsafe)
  return value != nullptr ? std::string(value) : std::string();
}

void WriteStandardError(const std::string& line) {
  // One write keeps the line whole when several processes share the stream.
  const char* p = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

// No debugger channel here: a debugger shows standard error.
void WriteDebugger(const std::string& utf8) { WriteStandardError(utf8); }

std::string Utf8(const std::string& text) { return text; }

std::string HostExecutablePathUtf8() { return HostExecutablePath(); }

void PresentNotice(NoticeStyle, const std::string& caption, const std::string& text) {
  std::string line;
  line.reserve(caption.size() + text.size() + 3);
  line.append(caption).append(": ").append(text).push_back('\n');
  WriteStandardError(line);
}

}  // namespace detail

std::string HostExecutablePath() {
  std::string path(4096, '\0');
  ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
  if (n <= 0) return std::string();
  // readlink adds no terminator and reports the length, so the buffer is cut to it.
  path.resize(static_cast<std::size_t>(n));
  return path;
}

std::string EnginePath(const char* path) { return path; }

// No file here keeps another process out of it.
const char* HoldWaitingVfs(int, Access) { return nullptr; }

// Follows symbolic links, so the bits describe the target while the hidden bit comes from the name
// given. The output is written only on success.
bool PathAttributes(const char* path, std::uint32_t* attributes) {
  if (std::strlen(path) >= kMaxPath) return false;
  struct stat st {};
  if (::stat(path, &st) != 0) return false;
  std::uint32_t bits = 0;
  if (S_ISDIR(st.st_mode)) bits |= kAttrDirectory;
  // Looks at the owner's write bit, not at whether this process may write.
  if (!(st.st_mode & S_IWUSR)) bits |= kAttrReadOnly;
  // The last component, ignoring trailing slashes: a leading dot hides it.
  std::string_view name(path);
  while (name.size() > 1 && name.back() == '/') name.remove_suffix(1);
  // "/home/.cfg//" has become "/home/.cfg" and yields ".cfg", hidden; "/" yields an empty name,
  // which is not.
  std::size_t slash = name.rfind('/');
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  if (!name.empty() && name.front() == '.') bits |= kAttrHidden;
  *attributes = bits;
  return true;
}

bool CanOpenForReading(const char* path) {
  if (std::strlen(path) >= kMaxPath) return false;
  // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO.
  int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st {};
  // A read-only open succeeds on a directory, so the type has to be checked afterwards.
  bool ok = ::fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode);
  ::close(fd);
  return ok;
}

bool IdentifyFile(const char* path, FileIdentity* identity) {
  struct stat st {};
  if (::stat(path, &st) != 0) return false;
  identity->volume = static_cast<std::uint64_t>(st.st_dev);
  identity->index = static_cast<std::uint64_t>(st.st_ino);
  return true;
}

ThreadState* CurrentThreadState() {
  // Plain data: a thread's copy needs no constructor or destructor.
  thread_local ThreadState state;
  return &state;
}

void ReleaseAtThreadEnd() {
  // Its destructor runs as the thread ends, before the thread's storage
  // goes; the state itself, having none, is still there then.
  struct Releaser {
    ~Releaser() { ReleaseThreadResources(*CurrentThreadState()); }
  };
  thread_local Releaser releaser;
  static_cast<void>(releaser);
}

void ReleaseThreadState() {}
void ReleaseAllThreadStates() {}

}  // namespace tvx::platform
