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
  const tvx::Output out = tvx::LeftAsIs(tvx::CallOf(tvx::SizeQueried::kGetMimeTypes, dbPath),
                                        output, sizeQuery, tvx::kOutputLimit);
  return tvx::QueryTextExport("GetMimeTypes\n", out, dbPath, kSelectAll, {});
}

TOLVEXSTORE_EXPORT(int)
GetMimeType(char* output, const char* fileType, const char* dbPath, int sizeQuery) {
  const tvx::Output out =
      tvx::Emptied(tvx::CallOf(tvx::SizeQueried::kGetMimeType, fileType, dbPath), output, sizeQuery,
                   tvx::kShortOutputLimit);
  return tvx::SingleValueExport("GetMimeType\n", out, dbPath, kSelectByFileType,
                                {tvx::Param::Text(fileType)});
}
