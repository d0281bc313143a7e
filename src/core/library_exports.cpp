// The two exports that touch no database.
#include <cstdlib>

#include "tolvexstore.h"

TOLVEXSTORE_EXPORT(void) FreeLibraryMem(void* block) { std::free(block); }

TOLVEXSTORE_EXPORT(void) TestEmbeddedDB(void) {}
