/*
 * Redirects one named import of a loaded module by walking its PE headers in memory to the import
 * directory, finding the DLL's descriptor and swapping the address in the matching slot. The
 * caller keeps the returned address to put it back later.
 */
#include "support/import_table.h"

#ifdef _WIN32
#  include <windows.h>

#  include <cstring>

namespace tvx_test {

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
    // Two parallel arrays: the loader fills the slots with addresses, so names are read from the
    // separate lookup table, and both pointers must advance together.
    auto* names = reinterpret_cast<const IMAGE_THUNK_DATA*>(base + desc->OriginalFirstThunk);
    auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + desc->FirstThunk);
    for (; names->u1.AddressOfData != 0; ++names, ++slots) {
      // An import by ordinal holds a number, not the offset of a name, so it cannot be followed
      // below.
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      const auto* by_name =
          reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      if (std::strcmp(reinterpret_cast<const char*>(by_name->Name), function) != 0) continue;
      // The slot's page may be read-only after loading, so it is made writable for the swap.
      DWORD old_protect = 0;
      ::VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE,
                       &old_protect);
      void* previous = reinterpret_cast<void*>(slots->u1.Function);
      slots->u1.Function = reinterpret_cast<ULONG_PTR>(replacement);
      ::VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, old_protect, &old_protect);
      return previous;
    }
  }
  return nullptr;
}

}  // namespace tvx_test
#endif
