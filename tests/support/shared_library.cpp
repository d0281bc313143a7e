/*
 * Loads a library by path and looks up its exports, through LoadLibraryW on Windows and dlopen
 * elsewhere; a failed load leaves a null handle and a message in error_. On Windows it also swaps
 * a module's MessageBoxA import for a function that logs to one process-wide list, so the module
 * must stay loaded until the recorder has put the import back.
 */
#include "support/shared_library.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <cstring>
#include <filesystem>

#include "support/store_test.h"

namespace tvx_test {

#ifdef _WIN32

SharedLibrary::SharedLibrary(const std::string& path) {
  // Backslashes, and the UTF-8 path read as UTF-8.
  const std::wstring native = Utf8Path(path).make_preferred().wstring();
  handle_ = reinterpret_cast<void*>(::LoadLibraryW(native.c_str()));
  if (handle_ == nullptr) error_ = "LoadLibraryW failed, error " + std::to_string(::GetLastError());
}

SharedLibrary::~SharedLibrary() {
  if (handle_ != nullptr) ::FreeLibrary(static_cast<HMODULE>(handle_));
}

void* SharedLibrary::Symbol(const char* name) const {
  return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(handle_), name));
}

namespace {
std::vector<MessageBoxCall> g_boxes;

int WINAPI RecordMessageBox(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
  g_boxes.push_back({owner, text, caption, type});
  return IDOK;
}
}  // namespace

MessageBoxRecorder::MessageBoxRecorder(void* module)
    : module_(module),
      original_(ReplaceImport(module, "user32.dll", "MessageBoxA",
                              reinterpret_cast<void*>(&RecordMessageBox))) {
  // The list is shared, so a new recorder discards what an earlier one collected.
  g_boxes.clear();
}

MessageBoxRecorder::~MessageBoxRecorder() {
  // Null means no import was replaced, so there is nothing to restore.
  if (original_ != nullptr) ReplaceImport(module_, "user32.dll", "MessageBoxA", original_);
}

const std::vector<MessageBoxCall>& MessageBoxRecorder::calls() const { return g_boxes; }

#else

SharedLibrary::SharedLibrary(const std::string& path) {
  // RTLD_NOW makes an unresolved function fail here, with a message, rather than at its first
  // call.
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) error_ = dlerror();
}

SharedLibrary::~SharedLibrary() {
  if (handle_ != nullptr) dlclose(handle_);
}

void* SharedLibrary::Symbol(const char* name) const { return dlsym(handle_, name); }

#endif

}  // namespace tvx_test
