// MIME types of the presentation content.
#include "core/frame.h"
#include "tolvexstore.h"

namespace {
// The columns come out in the table's own order, so a change to the MimeTypes schema changes what
// callers receive.
constexpr const char kSelectAll[] = "SELECT * FROM MimeTypes";
constexpr const char kSelectByFileType[] = "SELECT MimeType FROM MimeTypes WHERE FileType = ?1";
}  // namespace

TOLVEXSTORE_EXPORT(int) GetMimeTypes(char* output, const char* dbPath, int sizeQuery) {
  return tvx::QueryTextExport(
      "GetMimeTypes\n",
      tvx::LeftAsIs(tvx::SizeQueried::kGetMimeTypes, output, sizeQuery, tvx::kOutputLimit), dbPath,
      kSelectAll, {});
}

TOLVEXSTORE_EXPORT(int)
GetMimeType(char* output, const char* fileType, const char* dbPath, int sizeQuery) {
  // One bare value without a result header; a text as long as the limit already counts as not
  // fitting and empties the buffer.
  return tvx::SingleValueExport(
      "GetMimeType\n",
      tvx::Emptied(tvx::SizeQueried::kGetMimeType, output, sizeQuery, tvx::kShortOutputLimit),
      dbPath, kSelectByFileType, {tvx::Param::Text(fileType)});
}
