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

void* ReplaceImport(void* module, const char* dll, const char* function, void* replacement) {
  auto* base = static_cast<unsigned char*>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& imports =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (imports.VirtualAddress == 0) return nullptr;
  for (auto* desc = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
       desc->Name != 0; ++desc) {
    if (_stricmp(reinterpret_cast<const char*>(base + desc->Name), dll) != 0) continue;
    auto* names = reinterpret_cast<const IMAGE_THUNK_DATA*>(base + desc->OriginalFirstThunk);
    auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + desc->FirstThunk);
    for (; names->u1.AddressOfData != 0; ++names, ++slots) {
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      const auto* by_name =
          reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      if (std::strcmp(reinterpret_cast<const char*>(by_name->Name), function) != 0) continue;
      DWORD old_protect = 0;
      ::VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE,
                       &old_protect);
      void* previous = reinterpret_cast<void*>(slots->u1.Function);
      slots->u1.Function = reinterpret_cast<ULONG_PTR>(replacement);
      ::VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, old_protect,
                       &old_protect);
      return previous;
    }
  }
  return nullptr;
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
  g_boxes.clear();
}

MessageBoxRecorder::~MessageBoxRecorder() {
  if (original_ != nullptr) ReplaceImport(module_, "user32.dll", "MessageBoxA", original_);
}

const std::vector<MessageBoxCall>& MessageBoxRecorder::calls() const { return g_boxes; }

#else

SharedLibrary::SharedLibrary(const std::string& path) {
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) error_ = dlerror();
}

SharedLibrary::~SharedLibrary() {
  if (handle_ != nullptr) dlclose(handle_);
}

void* SharedLibrary::Symbol(const char* name) const { return dlsym(handle_, name); }

#endif

}  // namespace tvx_test
