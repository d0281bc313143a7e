#include <windows.h>

#include <cstring>
#include <string>

#include "core/platform.h"

namespace tvx::platform {

void PresentNotice(NoticeStyle style, const std::string& caption, const std::string& text) {
  UINT type = MB_OK;
  if (style == NoticeStyle::kLibrary) type |= MB_ICONEXCLAMATION;
  ::MessageBoxA(nullptr, text.c_str(), caption.c_str(), type);
}

std::string HostExecutablePath() {
  char path[MAX_PATH + 1] = {};
  DWORD n = ::GetModuleFileNameA(nullptr, path, MAX_PATH);
  return std::string(path, n);
}

bool PathAttributes(const char* path, std::uint32_t* attributes) {
  if (std::strlen(path) >= MAX_PATH) return false;
  // FindFirstFileA would take these as a pattern and answer for whatever
  // matches; no Windows file name holds them.
  if (std::strpbrk(path, "*?") != nullptr) return false;
  // It finds nothing for a trailing separator either, where the directory
  // before it is meant (a drive root keeps its own).
  std::string name(path);
  while (name.size() > 1 && (name.back() == '\\' || name.back() == '/') &&
         name[name.size() - 2] != ':') {
    name.pop_back();
  }
  WIN32_FIND_DATAA data;
  HANDLE h = ::FindFirstFileA(name.c_str(), &data);
  if (h == INVALID_HANDLE_VALUE) return false;
  ::FindClose(h);
  *attributes = data.dwFileAttributes;
  return true;
}

bool CanOpenForReading(const char* path) {
  // Windows itself refuses such paths; Wine would not, so say it here.
  if (std::strlen(path) >= MAX_PATH) return false;
  HANDLE h = ::CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  ::CloseHandle(h);
  return true;
}

}  // namespace tvx::platform
