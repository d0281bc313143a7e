// Counts of a user's files and directories, and items chosen by their
// membership links.
#include "core/frame.h"
#include "platform/platform.h"
#include "tolvexstore.h"

namespace {

constexpr const char kCountByKind[] =
    "SELECT COUNT(*) FROM Items WHERE IsDirectory = ?1 AND TUserID = ?2";
constexpr const char kFile[] = "0";
constexpr const char kDirectory[] = "1";

constexpr const char kItemsOfOwner[] = "SELECT * FROM Items WHERE TUserID = ?1";
// The links of every owner take part. Asked item by item through the link
// column, so the cost follows the owner's items, not every link of the file.
constexpr const char kUntiedItems[] =
    "SELECT * FROM Items WHERE NOT EXISTS (SELECT 1 FROM GLICP WHERE GLICP.FK_Item = Items.ID "
    "AND (GLICP.FK_Group IS NOT NULL OR GLICP.FK_Contact IS NOT NULL)) AND TUserID = ?1";
constexpr const char kItemsOfContact[] =
    "SELECT * FROM Items WHERE ID IN (SELECT FK_Item FROM GLICP WHERE TUserID = ?1 "
    "AND FK_Contact = ?2 AND FK_Item IS NOT NULL)";
constexpr const char kItemsInGroup[] =
    "SELECT * FROM Items WHERE ID IN (SELECT FK_Item FROM GLICP WHERE TUserID = ?1 "
    "AND FK_Group = ?2 AND FK_Item IS NOT NULL)";
// An unknown mode selects nothing: the statement lacks its condition and
// cannot be prepared, so the caller gets the answer of any such statement.
constexpr const char kNoSelection[] = "SELECT * FROM Items WHERE ";

// No busy time-out: a locked file reads as 0, like every other failure.
int CountItems(char* ownerUserId, const char* dbPath, const char* kind) {
  return tvx::Guarded(0, [&] {
    tvx::LowercaseUserId(ownerUserId);
    tvx::platform::Trace("GetFilesNumber\n");
    tvx::CDbSQLite db;
    if (!tvx::OpenDatabase(db, dbPath, tvx::Busy::kNoWait)) return 0;
    auto statement = tvx::PrepareBound(db, kCountByKind,
                                       {tvx::Param::Text(kind), tvx::Param::Text(ownerUserId)});
    if (statement->ColumnCount() == 0) return 0;
    if (!statement->NextRow()) return 0;  // a failed step is no count
    return tvx::ParseLeadingInt(statement->ColumnText(0));
  });
}

}  // namespace

TOLVEXSTORE_EXPORT(int) GetFileNumber(char* ownerUserId, const char* dbPath) {
  return CountItems(ownerUserId, dbPath, kFile);
}

TOLVEXSTORE_EXPORT(int) GetDirectoryNumber(char* ownerUserId, const char* dbPath) {
  return CountItems(ownerUserId, dbPath, kDirectory);
}

TOLVEXSTORE_EXPORT(int)
ListItems(char* output, char* ownerUserId, int recordId, int mode, const char* dbPath,
          int sizeQuery) {
  tvx::LowercaseUserId(ownerUserId);
  const tvx::Param owner = tvx::Param::Text(ownerUserId);
  const tvx::Param linked = tvx::Param::IdText(recordId);
  const char* sql = kNoSelection;
  tvx::ParamList params;
  switch (mode) {
    case 1:
      sql = kItemsOfOwner;
      params = {owner};
      break;
    case 2:
      sql = kUntiedItems;
      params = {owner};
      break;
    case 3:
      sql = kItemsOfContact;
      params = {owner, linked};
      break;
    case 4:
      sql = kItemsInGroup;
      params = {owner, linked};
      break;
    default:
      break;
  }
  return tvx::QueryTextExport(
      "ListItems\n",
      tvx::Emptied(tvx::SizeQueried::kListItems, output, sizeQuery, tvx::kOutputLimit), dbPath, sql,
      params);
}
