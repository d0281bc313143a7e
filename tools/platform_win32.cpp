#include <fcntl.h>
#include <io.h>
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <cstring>
#include <iostream>
#include <streambuf>

#include "platform.h"
#include "tolvexstore.h"

namespace tvxtool::platform {

namespace fs = std::filesystem;

namespace {

std::string Narrow(const wchar_t* wide) {
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return std::string();
  std::string utf8(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide, -1, utf8.data(), n, nullptr, nullptr);
  utf8.pop_back();  // the terminator
  return utf8;
}

bool IsConsole(HANDLE h) {
  DWORD mode = 0;
  return h != INVALID_HANDLE_VALUE && h != nullptr && ::GetConsoleMode(h, &mode) != 0;
}

// A console shows what it is given in UTF-16, whatever its code page; the
// tool's UTF-8 is converted whole characters at a time, a sequence split
// between two writes waiting for its end.
class ConsoleBuffer : public std::streambuf {
 public:
  explicit ConsoleBuffer(HANDLE console) : console_(console) {}

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char byte = traits_type::to_char_type(c);
    return xsputn(&byte, 1) == 1 ? c : traits_type::eof();
  }

  std::streamsize xsputn(const char* s, std::streamsize n) override {
    pending_.append(s, static_cast<std::size_t>(n));
    std::size_t whole = pending_.size();
    // Back off over the continuation bytes of a sequence not yet complete.
    std::size_t k = whole;
    while (k > 0 && (static_cast<unsigned char>(pending_[k - 1]) & 0xC0) == 0x80) --k;
    if (k > 0) {
      const auto lead = static_cast<unsigned char>(pending_[k - 1]);
      const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
      if (length > 1 && whole - (k - 1) < length) whole = k - 1;
    }
    if (whole > 0 && !Write(pending_.data(), whole)) return 0;
    pending_.erase(0, whole);
    return n;
  }

 private:
  bool Write(const char* utf8, std::size_t size) {
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8, static_cast<int>(size), nullptr, 0);
    if (n <= 0) return false;
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8, static_cast<int>(size), wide.data(), n);
    // The library's trace lines pass through stdio; they come first.
    std::fflush(stdout);
    DWORD written = 0;
    return ::WriteConsoleW(console_, wide.data(), static_cast<DWORD>(wide.size()), &written,
                           nullptr) != 0;
  }

  HANDLE console_;
  std::string pending_;
};

// Set once the console takes the bar's control codes.
bool g_terminalCodes = false;

void PrepareStream(std::FILE* file, DWORD which, std::ostream& stream) {
  // Redirected output is the tool's bytes as they are: UTF-8, LF.
  _setmode(_fileno(file), _O_BINARY);
  const HANDLE h = ::GetStdHandle(which);
  if (!IsConsole(h)) return;
  // Lives as long as the process, as the standard streams do.
  static ConsoleBuffer* buffers[2] = {};
  ConsoleBuffer*& buffer = buffers[which == STD_OUTPUT_HANDLE ? 0 : 1];
  buffer = new ConsoleBuffer(h);
  stream.rdbuf(buffer);
  if (which == STD_OUTPUT_HANDLE) {
    DWORD mode = 0;
    g_terminalCodes = ::GetConsoleMode(h, &mode) != 0 &&
                      ::SetConsoleMode(h, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
  }
}

// A run without a desktop (an installer, a script) must not wait on a
// message box that nobody sees: each notice is a line on standard error
// (caption, ": ", text), as the library writes it on POSIX systems.
void TOLVEXSTORE_CALLBACK NoticeLine(int, const char* title, const char* text, void*) {
  std::cerr << title << ": " << text << '\n';
}

}  // namespace

void PrepareProcess() {
  PrepareStream(stdout, STD_OUTPUT_HANDLE, std::cout);
  PrepareStream(stderr, STD_ERROR_HANDLE, std::cerr);
  SetNoticeHandler(&NoticeLine, nullptr);
}

std::string Architecture() {
#if defined(_WIN64)
  return "x86_64 (Windows)";
#else
  return "x86 (Windows)";
#endif
}

std::vector<std::string> Arguments(int, char**) {
  int count = 0;
  LPWSTR* words = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  std::vector<std::string> args;
  if (words == nullptr) return args;
  args.reserve(static_cast<std::size_t>(count));
  for (int k = 0; k < count; ++k) args.push_back(Narrow(words[k]));
  ::LocalFree(words);
  return args;
}

fs::path ToolDirectory() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return fs::path();
    if (n < path.size()) {
      path.resize(n);
      return fs::path(path).parent_path();
    }
    path.resize(path.size() * 2);
  }
}

std::tm UtcTime(std::time_t t) {
  std::tm tm{};
  gmtime_s(&tm, &t);
  return tm;
}

namespace {

std::string Reason(DWORD error) {
  wchar_t* text = nullptr;
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
  std::string reason = n > 0 ? Narrow(text) : std::string();
  ::LocalFree(text);
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' ||
                             reason.back() == ' ' || reason.back() == '.')) {
    reason.pop_back();
  }
  return reason.empty() ? "error " + std::to_string(error) : reason;
}

std::int64_t Ticks(const FILETIME& ft) {
  return static_cast<std::int64_t>((static_cast<unsigned long long>(ft.dwHighDateTime) << 32) |
                                   ft.dwLowDateTime);
}

// 100 ns ticks since 1601 to seconds since 1970.
std::time_t UnixSeconds(const FILETIME& ft) {
  return static_cast<std::time_t>(static_cast<unsigned long long>(Ticks(ft)) / 10000000ULL -
                                  11644473600ULL);
}

}  // namespace

bool FileTimes(const fs::path& path, std::time_t* modified, std::time_t* created) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return false;
  *modified = UnixSeconds(data.ftLastWriteTime);
  *created = UnixSeconds(data.ftCreationTime);
  return true;
}

struct InputFile::Handle {
  explicit Handle(HANDLE file) : h(file) {}
  ~Handle() { ::CloseHandle(h); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE h;
};

InputFile::InputFile() = default;
InputFile::~InputFile() = default;

bool InputFile::Open(const fs::path& path, std::string* error) {
  // Others may go on writing, renaming and deleting; backup semantics let a
  // folder that took a file's place open, to be told apart by its state.
  const HANDLE h = ::CreateFileW(
      path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    *error = Reason(::GetLastError());
    return false;
  }
  handle_ = std::make_unique<Handle>(h);
  return true;
}

bool InputFile::State(FileState* state, std::string* error) const {
  *state = FileState();
  const DWORD type = ::GetFileType(handle_->h);
  if (type != FILE_TYPE_DISK) {
    state->kind = type == FILE_TYPE_PIPE   ? "a named pipe"
                  : type == FILE_TYPE_CHAR ? "a character device"
                                           : "not a disk file";
    return true;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(handle_->h, &info)) {
    *error = Reason(::GetLastError());
    return false;
  }
  state->regular = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  if (!state->regular) state->kind = "a folder";
  state->size = (static_cast<std::uintmax_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  state->stamp = Ticks(info.ftLastWriteTime);
  state->modified = UnixSeconds(info.ftLastWriteTime);
  state->created = UnixSeconds(info.ftCreationTime);
  return true;
}

bool InputFile::Read(void* buffer, std::size_t size, std::size_t* count, std::string* error) {
  // ReadFile takes a DWORD count.
  const DWORD want = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
  DWORD got = 0;
  if (!::ReadFile(handle_->h, buffer, want, &got, nullptr)) {
    *error = Reason(::GetLastError());
    return false;
  }
  *count = got;
  return true;
}

const char kPathUnits[] = "characters";
const std::size_t kListablePathLimit = MAX_PATH;

std::string NameKey(const fs::path& name) {
  std::wstring folded = name.native();
  if (!folded.empty()) ::CharUpperBuffW(folded.data(), static_cast<DWORD>(folded.size()));
  return Narrow(folded.c_str());
}

std::string Environment(const char* name) {
  const std::wstring wide(name, name + std::strlen(name));  // ASCII names
  const DWORD n = ::GetEnvironmentVariableW(wide.c_str(), nullptr, 0);
  if (n == 0) return std::string();
  std::wstring value(n, L'\0');
  const DWORD written = ::GetEnvironmentVariableW(wide.c_str(), value.data(), n);
  if (written == 0 || written >= n) return std::string();
  value.resize(written);
  return Narrow(value.c_str());
}

bool OutputIsTerminal() { return g_terminalCodes; }

int TerminalWidth() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (::GetConsoleScreenBufferInfo(::GetStdHandle(STD_OUTPUT_HANDLE), &info)) {
    const int width = info.srWindow.Right - info.srWindow.Left + 1;
    if (width > 20) return width;
  }
  return 80;
}

int HideOutput() {
  const int null = ::_open("NUL", _O_WRONLY | _O_BINARY);
  if (null < 0) return -1;
  const int saved = ::_dup(1);
  if (saved >= 0) ::_dup2(null, 1);
  ::_close(null);
  return saved;
}

void RestoreOutput(int saved) {
  if (saved < 0) return;
  ::_dup2(saved, 1);
  ::_close(saved);
}

}  // namespace tvxtool::platform
