// Where a loaded Windows module's calls into another DLL go, by its import
// table: lets a test or a driver watch what the library asks of Windows.
#pragma once

#ifdef _WIN32
namespace tvx_test {

// Points the import of dll!function in a loaded module at replacement and
// returns what it pointed at before, or nullptr when the module does not
// import it.
void* ReplaceImport(void* module, const char* dll, const char* function, void* replacement);

}  // namespace tvx_test
#endif
