#include <windows.h>

#include <memory>
#include <string>

#include "core/platform.h"

namespace tvx::platform {
namespace {

template <BOOL(WINAPI* Close)(HANDLE)>
struct HandleCloser {
  void operator()(HANDLE h) const { Close(h); }
};
using FileHandle = std::unique_ptr<void, HandleCloser<&::CloseHandle>>;
using SearchHandle = std::unique_ptr<void, HandleCloser<&::FindClose>>;

// The path in UTF-16, read as ClassifyPath says: what the ...W functions
// take. The ANSI reading uses the flags of the ...A functions, so both name
// the same file. Empty when the path cannot be read at all.
std::wstring WidePath(const char* path) {
  const UINT codePage = ClassifyPath(path) == PathEncoding::kAnsi ? CP_ACP : CP_UTF8;
  const int n = ::MultiByteToWideChar(codePage, 0, path, -1, nullptr, 0);
  if (n <= 0) return std::wstring();
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  if (::MultiByteToWideChar(codePage, 0, path, -1, wide.data(), n) != n) return std::wstring();
  wide.pop_back();  // the terminator
  return wide;
}

}  // namespace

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

std::string EnginePath(const char* path) {
  if (ClassifyPath(path) != PathEncoding::kAnsi) return path;
  const std::wstring wide = WidePath(path);
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
  // Not expected for text that came from a code page; the engine then gets
  // the bytes, as it always did.
  if (wide.empty() || n <= 0) return path;
  std::string utf8(static_cast<std::size_t>(n), '\0');
  if (::WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, utf8.data(), n, nullptr, nullptr) != n) {
    return path;
  }
  utf8.pop_back();  // the terminator
  return utf8;
}

bool PathAttributes(const char* path, std::uint32_t* attributes) {
  std::wstring name = WidePath(path);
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
  const std::wstring name = WidePath(path);
  // Windows itself refuses such paths; Wine would not, so say it here.
  if (name.size() >= MAX_PATH) return false;
  HANDLE h = ::CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const FileHandle file(h);
  return true;
}

}  // namespace tvx::platform
