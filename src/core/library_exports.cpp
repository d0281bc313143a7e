// The exports that touch no database.
#include <cstdlib>

#include "platform/platform.h"
#include "tolvexstore.h"

TOLVEXSTORE_EXPORT(void) FreeLibraryMem(void* block) { std::free(block); }

TOLVEXSTORE_EXPORT(void) TestEmbeddedDB(void) {}

TOLVEXSTORE_EXPORT(void) SetNoticeHandler(TvxNoticeHandler handler, void* context) {
  tvx::platform::SetNoticeHandler(handler, context);
}
