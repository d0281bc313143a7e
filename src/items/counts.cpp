// Counts of a user's files and directories.
#include "core/frame.h"
#include "platform/platform.h"
#include "tolvexstore.h"

namespace {

constexpr const char kCountByKind[] =
    "SELECT COUNT(*) FROM Items WHERE IsDirectory = ?1 AND TUserID = ?2";
constexpr const char kFile[] = "0";
constexpr const char kDirectory[] = "1";

// No busy time-out: a locked file reads as 0, like every other failure.
int CountItems(char* ownerUserId, const char* dbPath, const char* kind) {
  return tvx::Guarded(0, [&] {
    tvx::LowercaseUserId(ownerUserId);
    // Kept: both counts have always written this one name.
    tvx::platform::Trace("GetFilesNumber\n");
    tvx::CDbSQLite db;
    if (!tvx::OpenDatabase(db, dbPath, tvx::Busy::kNoWait)) return 0;
    auto statement = tvx::PrepareBound(db, kCountByKind,
                                       {tvx::Param::Text(kind), tvx::Param::Text(ownerUserId)});
    if (statement->ColumnCount() == 0) return 0;
    // A failed step is no count: without a row the value reads 0.
    return tvx::ParseLeadingInt(
        tvx::ReadFirstValue(*statement, tvx::LaterRows::kLeft).text.c_str());
  });
}

}  // namespace

TOLVEXSTORE_EXPORT(int) GetFileNumber(char* ownerUserId, const char* dbPath) {
  return CountItems(ownerUserId, dbPath, kFile);
}

TOLVEXSTORE_EXPORT(int) GetDirectoryNumber(char* ownerUserId, const char* dbPath) {
  return CountItems(ownerUserId, dbPath, kDirectory);
}
