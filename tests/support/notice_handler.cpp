#include "support/notice_handler.h"

#include <cstdlib>
#include <mutex>

#ifdef _WIN32
#  include <windows.h>

#  include "support/import_table.h"
#else
#  include <unistd.h>

#  include <climits>
#endif

namespace tvx_test {

void TOLVEXSTORE_CALLBACK RecordHandledNotice(int kind, const char* title, const char* text,
                                              void* context) {
  static_cast<std::vector<HandledNotice>*>(context)->push_back({kind, title, text});
}

#ifdef _WIN32
ScopedVariable::ScopedVariable(const char* name, const char* value) : name_(name) {
  char before[256];
  const DWORD n = ::GetEnvironmentVariableA(name, before, sizeof before);
  had_ = n > 0 && n < sizeof before;
  if (had_) before_.assign(before, n);
  ::SetEnvironmentVariableA(name, value);
}

ScopedVariable::~ScopedVariable() {
  ::SetEnvironmentVariableA(name_.c_str(), had_ ? before_.c_str() : nullptr);
}

std::string HostExecutableUtf8() {
  wchar_t path[MAX_PATH + 1] = {};
  ::GetModuleFileNameW(nullptr, path, MAX_PATH);
  char utf8[4 * MAX_PATH + 4] = {};
  ::WideCharToMultiByte(CP_UTF8, 0, path, -1, utf8, sizeof utf8, nullptr, nullptr);
  return utf8;
}

namespace {
std::mutex g_debugMutex;
std::string g_debugText;

void WINAPI RecordDebugOutput(LPCWSTR text) {
  char utf8[8192] = {};
  ::WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8, sizeof utf8 - 1, nullptr, nullptr);
  std::lock_guard<std::mutex> lock(g_debugMutex);
  g_debugText += utf8;
}
}  // namespace

DebugOutputRecorder::DebugOutputRecorder(void* module)
    : module_(module),
      original_(ReplaceImport(module, "kernel32.dll", "OutputDebugStringW",
                              reinterpret_cast<void*>(&RecordDebugOutput))) {
  std::lock_guard<std::mutex> lock(g_debugMutex);
  g_debugText.clear();
}

DebugOutputRecorder::~DebugOutputRecorder() {
  if (original_ != nullptr) ReplaceImport(module_, "kernel32.dll", "OutputDebugStringW", original_);
}

std::string DebugOutputRecorder::text() const {
  std::lock_guard<std::mutex> lock(g_debugMutex);
  return g_debugText;
}
#else
ScopedVariable::ScopedVariable(const char* name, const char* value) : name_(name) {
  const char* before = std::getenv(name);
  had_ = before != nullptr;
  if (had_) before_ = before;
  if (value != nullptr) {
    ::setenv(name, value, 1);
  } else {
    ::unsetenv(name);
  }
}

ScopedVariable::~ScopedVariable() {
  if (had_) {
    ::setenv(name_.c_str(), before_.c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

std::string HostExecutableUtf8() {
  char path[PATH_MAX] = {};
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string();
}
#endif

}  // namespace tvx_test
