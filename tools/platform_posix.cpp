#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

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
  struct statx sx {};
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME, &sx) == 0 && (sx.stx_mask & STATX_BTIME)) {
    *created = static_cast<std::time_t>(sx.stx_btime.tv_sec);
  }
#endif
  return true;
}

std::FILE* OpenForReading(const fs::path& path) { return std::fopen(path.c_str(), "rb"); }

bool OutputIsTerminal() { return ::isatty(STDOUT_FILENO) != 0; }

int TerminalWidth() {
  struct winsize ws {};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 20) return ws.ws_col;
  return 80;
}

int HideOutput() {
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null < 0) return -1;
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
