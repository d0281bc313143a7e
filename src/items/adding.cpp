// Adding, changing and deleting items. An owner has at most one item per
// content hash; the check before each insert keeps it so.
#include <cstdint>
#include <string>

#include "core/frame.h"
#include "core/sql.h"
#include "platform/platform.h"
#include "schema/field_names.h"
#include "tolvexstore.h"

namespace {

using tvx::schema::kItemFieldNames;

constexpr const char kCountSameItem[] =
    "SELECT COUNT(*) FROM Items WHERE FileHash = ?1 AND TUserID = ?2";
constexpr const char kDeleteItem[] = "DELETE FROM Items WHERE ID = ?1";

// Positions in an item record.
constexpr std::size_t kOwner = TVX_ITEM_USER_ID;
constexpr std::size_t kLocalPath = TVX_ITEM_LOCAL_PATH;
constexpr std::size_t kFileHash = TVX_ITEM_FILE_HASH;
// ModifyLink writes the record up to Comment; the thumbnail columns after it
// belong to SetThumbNail.
constexpr std::size_t kModifiedFields = TVX_ITEM_MODIFIED_FIELDS;

constexpr const char kCouldNotAdd[] = "Could not add record. ";
constexpr const char kCouldNotModify[] = "Could not modify record. ";

// The insert tests owner and hash again within its own write. The check
// before it runs on a connection of its own and reads a failure as "no
// duplicate"; after a passing fault there, or when another process adds the
// same item in between, the insert then stores nothing, and the new row id
// of the fresh connection reads 0, the answer for a duplicate.
const std::string& InsertItem() {
  static const std::string sql = "INSERT INTO Items (" + tvx::sql::ColumnList(kItemFieldNames) +
                                 ") SELECT " + tvx::sql::Placeholders(kItemFieldNames.size()) +
                                 " WHERE NOT EXISTS (SELECT 1 FROM Items WHERE FileHash = ?" +
                                 std::to_string(kFileHash + 1) + " AND TUserID = ?" +
                                 std::to_string(kOwner + 1) + ")";
  return sql;
}

const std::string& UpdateItem() {
  static const std::string sql = "UPDATE Items SET " +
                                 tvx::sql::Assignments(kItemFieldNames, kModifiedFields) +
                                 " WHERE ID = ?" + std::to_string(kModifiedFields + 1);
  return sql;
}

tvx::ParamList ItemValues(char** item, std::size_t count) {
  tvx::ParamList values;
  for (std::size_t k = 0; k < count; ++k) values.Add(tvx::Param::Text(item[k]));
  return values;
}

// A database that cannot be read answers no duplicate; the insert after it
// then meets the same failure and reports it. A count that fails while it is
// read is a failed statement.
tvx::SingleValue CheckHashAndUserAlreadyExists(const char* dbPath, const char* fileHash,
                                               const char* userId) {
  tvx::platform::Trace("CheckHashAndUserAlreadyExists\n");
  return tvx::ReadSingleValue(kCountSameItem,
                              {tvx::Param::Text(fileHash), tvx::Param::Text(userId)}, dbPath);
}

// The insert after the duplicate check; the caller has written its trace.
int AddItem(const char* dbPath, char** item, const char* failureNotice, int openFailure,
            int insertFailure) {
  const tvx::SingleValue same =
      CheckHashAndUserAlreadyExists(dbPath, item[kFileHash], item[kOwner]);
  if (same.failed) {
    if (failureNotice != nullptr) {
      tvx::platform::ShowLibraryNotice(tvx::platform::NoticeKind::kStatementFailed,
                                       std::string(failureNotice) + "SQL Was: " + kCountSameItem +
                                           " Last Error Was: " + same.error);
    }
    return insertFailure;
  }
  if (tvx::ParseLeadingInt(same.text.c_str()) > 0) return TVX_DUPLICATE;
  return tvx::WriteExport(
      tvx::Write::RowId("", insertFailure).OpenFailing(openFailure).Noticed(failureNotice), dbPath,
      InsertItem().c_str(), ItemValues(item, kItemFieldNames.size()));
}

bool IsPlainDirectory(const char* path) {
  std::uint32_t attributes = 0;
  // Equality, not the bit: a read-only or hidden directory is not taken.
  return tvx::platform::PathAttributes(path, &attributes) &&
         (attributes & 127) == tvx::platform::kAttrDirectory;
}

}  // namespace

TOLVEXSTORE_EXPORT(int) AddDirectory(const char* dbPath, char** item) {
  return tvx::Guarded(TVX_DIRECTORY_INSERT_FAILED, [&] {
    tvx::LowercaseUserId(item[kOwner]);
    tvx::platform::Trace("AddDirectory\n");
    return AddItem(dbPath, item, kCouldNotAdd, TVX_DIRECTORY_OPEN_FAILED,
                   TVX_DIRECTORY_INSERT_FAILED);
  });
}

TOLVEXSTORE_EXPORT(int) AddLink(const char* dbPath, char** item) {
  return tvx::Guarded(TVX_LINK_INSERT_FAILED, [&] {
    tvx::LowercaseUserId(item[kOwner]);
    tvx::platform::Trace("AddLink\n");
    if (IsPlainDirectory(item[kLocalPath])) return AddDirectory(dbPath, item);
    if (!tvx::platform::CanOpenForReading(item[kLocalPath])) return TVX_PATH_UNUSABLE;
    return AddItem(dbPath, item, nullptr, TVX_LINK_OPEN_FAILED, TVX_LINK_INSERT_FAILED);
  });
}

TOLVEXSTORE_EXPORT(int) ModifyLink(int recordId, const char* dbPath, char** item) {
  return tvx::Guarded(TVX_NOT_WRITTEN, [&] {
    tvx::LowercaseUserId(item[kOwner]);
    const std::string& sql = UpdateItem();
    const std::string trace = "ModifyLink\nSQL Statement: " + sql + "\n";
    tvx::ParamList params = ItemValues(item, kModifiedFields);
    params.Add(tvx::Param::Int(recordId));
    // An update that matches no row is no failure: the caller's id comes back.
    return tvx::WriteExport(
        tvx::Write::Answering(trace.c_str(), recordId, TVX_NOT_WRITTEN).Noticed(kCouldNotModify),
        dbPath, sql.c_str(), params);
  });
}

TOLVEXSTORE_EXPORT(void) DeleteItem(int recordId, const char* dbPath) {
  // Membership links to the item stay.
  tvx::UnreportedWriteExport("DeleteItem\n", dbPath, kDeleteItem, {tvx::Param::Int(recordId)});
}
