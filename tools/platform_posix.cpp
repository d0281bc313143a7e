#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "platform.h"

namespace tvxtool::platform {

namespace fs = std::filesystem;

void PrepareProcess() {}

std::string Architecture() {
#if defined(__x86_64__)
  std::string cpu = "x86_64";
#elif defined(__i386__)
  std::string cpu = "x86";
#elif defined(__aarch64__)
  std::string cpu = "arm64";
#else
  std::string cpu = "unknown processor";
#endif
  struct utsname name {};
  return cpu + " (" + (::uname(&name) == 0 ? name.sysname : "POSIX") + ")";
}

std::vector<std::string> Arguments(int argc, char** argv) { return {argv, argv + argc}; }

fs::path ToolDirectory() {
  std::error_code ec;
  // The link leads to the running executable whatever the working directory; if it cannot be read,
  // the path is empty.
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : exe.parent_path();
}

std::tm UtcTime(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  return tm;
}

bool FileTimes(const fs::path& path, std::time_t* modified, std::time_t* created) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  *modified = st.st_mtime;
  *created = st.st_mtime;
#ifdef STATX_BTIME
  // The birth time counts only if the mask says it was supplied; otherwise created keeps the
  // modification time.
  struct statx sx {};
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME, &sx) == 0 && (sx.stx_mask & STATX_BTIME)) {
    *created = static_cast<std::time_t>(sx.stx_btime.tv_sec);
  }
#endif
  return true;
}

namespace {

std::string Reason(int error) { return std::generic_category().message(error); }

const char* KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  return "not a plain file";
}

}  // namespace

struct InputFile::Handle {
  explicit Handle(int descriptor) : fd(descriptor) {}
  ~Handle() { ::close(fd); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  int fd;
};

InputFile::InputFile() = default;
InputFile::~InputFile() = default;

bool InputFile::Open(const fs::path& path, std::string* error) {
  // O_NONBLOCK: a FIFO opens at once instead of waiting for a writer; a
  // plain file reads the same with it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    *error = Reason(errno);
    return false;
  }
  handle_ = std::make_unique<Handle>(fd);
  return true;
}

bool InputFile::State(FileState* state, std::string* error) const {
  struct stat st {};
  if (::fstat(handle_->fd, &st) != 0) {
    *error = Reason(errno);
    return false;
  }
  *state = FileState();
  state->regular = S_ISREG(st.st_mode);
  if (!state->regular) state->kind = KindOf(st.st_mode);
  state->size = static_cast<std::uintmax_t>(st.st_size);
  state->stamp = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  state->modified = st.st_mtime;
  state->created = st.st_mtime;
#ifdef STATX_BTIME
  struct statx sx {};
  if (::statx(handle_->fd, "", AT_EMPTY_PATH, STATX_BTIME, &sx) == 0 &&
      (sx.stx_mask & STATX_BTIME)) {
    state->created = static_cast<std::time_t>(sx.stx_btime.tv_sec);
  }
#endif
  return true;
}

bool InputFile::Read(void* buffer, std::size_t size, std::size_t* count, std::string* error) {
  for (;;) {
    const ssize_t n = ::read(handle_->fd, buffer, size);
    if (n >= 0) {
      *count = static_cast<std::size_t>(n);
      return true;
    }
    if (errno != EINTR) {
      *error = Reason(errno);
      return false;
    }
  }
}

const char kPathUnits[] = "bytes";
const std::size_t kListablePathLimit = static_cast<std::size_t>(-1);

std::string NameKey(const fs::path& name) { return name.native(); }

std::string Environment(const char* name) {
  // The tool never changes its environment.
  const char* value = std::getenv(name);  // NOLINT(concurrency-mt-unsafe)
  return value != nullptr ? std::string(value) : std::string();
}

bool OutputIsTerminal() { return ::isatty(STDOUT_FILENO) != 0; }

int TerminalWidth() {
  struct winsize ws {};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 20) return ws.ws_col;
  return 80;
}

int HideOutput() {
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null < 0) return -1;
  // If this copy fails, descriptor 1 stays as it is, and the -1 makes RestoreOutput do nothing.
  const int saved = ::dup(STDOUT_FILENO);
  if (saved >= 0) ::dup2(null, STDOUT_FILENO);
  ::close(null);
  return saved;
}

void RestoreOutput(int saved) {
  if (saved < 0) return;
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
}

}  // namespace tvxtool::platform
