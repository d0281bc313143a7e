// A user's named groups. Names are not kept unique here; callers ask
// IsGroupNameAvailable first.
#include <string>

#include "core/frame.h"
#include "core/sql.h"
#include "platform/platform.h"
#include "schema/field_names.h"
#include "tolvexstore.h"

namespace {

constexpr const char kRenameGroup[] = "UPDATE Groups SET GroupName = ?1 WHERE GroupID = ?2";
constexpr const char kDeleteGroup[] = "DELETE FROM Groups WHERE TUserID = ?1 AND GroupID = ?2";
constexpr const char kDeleteGroupLinks[] = "DELETE FROM GLICP WHERE TUserID = ?1 AND FK_Group = ?2";
// SQLite's LIKE ignores the case of ASCII letters by default, so a stored "Friends" also makes
// "friends" count as taken.
constexpr const char kSelectGroupsNamed[] =
    "SELECT GroupID FROM Groups WHERE GroupName LIKE ?1 AND TUserID LIKE ?2";
constexpr const char kSelectGroupsOfOwner[] = "SELECT * FROM Groups WHERE TUserID LIKE ?1";

}  // namespace

// The caller's own user id buffer is rewritten in lower case before the insert binds it, so it
// must be writable.
TOLVEXSTORE_EXPORT(int) AddGroup(const char* dbPath, char** group) {
  tvx::LowercaseUserId(group[TVX_GROUP_USER_ID]);
  return tvx::Guarded(TVX_NOT_WRITTEN, [&] {
    // The column list comes from kGroupFieldNames, so the values bound below must stand in the
    // order of those names. The string is a local of the lambda, which keeps its c_str() valid
    // until WriteExport returns.
    const std::string insert = tvx::sql::Insert("Groups", tvx::schema::kGroupFieldNames);
    return tvx::WriteExport(
        tvx::Write::RowId("AddGroup\n", TVX_NOT_WRITTEN).Noticed("Could not add record. "), dbPath,
        insert.c_str(),
        {tvx::Param::Text(group[TVX_GROUP_USER_ID]), tvx::Param::Text(group[TVX_GROUP_NAME])});
  });
}

// Success answers the groupId passed in, since an update makes no new row id to report.
TOLVEXSTORE_EXPORT(int) RenameGroup(int groupId, const char* groupName, const char* dbPath) {
  return tvx::WriteExport(tvx::Write::Answering("RenameGroup\n", groupId, TVX_NOT_WRITTEN)
                              .Noticed("Could not modify record. "),
                          dbPath, kRenameGroup,
                          {tvx::Param::Text(groupName), tvx::Param::Int(groupId)});
}

TOLVEXSTORE_EXPORT(int) DeleteGroup(char* ownerUserId, int groupId, const char* dbPath) {
  tvx::LowercaseUserId(ownerUserId);
  // One list serves both deletes, so ?1 must stay the owner and ?2 the group in each. The id is
  // bound as text because the link columns hold decimal text: group 12 is matched as "12".
  const tvx::ParamList params = {tvx::Param::Text(ownerUserId), tvx::Param::IdText(groupId)};
  return tvx::Guarded(TVX_FAILED, [&] {
    tvx::platform::Trace("DeleteGroup\n");
    tvx::CDbSQLite db;
    if (!tvx::OpenDatabase(db, dbPath)) return TVX_FAILED;
    // No transaction: links outlive their group when only the second fails.
    if (!tvx::RunBound(db, kDeleteGroup, params)) return TVX_FAILED;
    // The group's row is already gone here, so TVX_FAILED from this step does not mean that
    // nothing changed.
    if (!tvx::RunBound(db, kDeleteGroupLinks, params)) return TVX_FAILED;
    return TVX_DONE;
  });
}

TOLVEXSTORE_EXPORT(int)
IsGroupNameAvailable(const char* ownerUserId, const char* groupName, const char* dbPath) {
  // A file that cannot be read has no groups, so every name is free.
  return tvx::Guarded(TVX_NAME_AVAILABLE, [&] {
    tvx::CDbSQLite db;
    // The result is not needed: after a failed open the statement stays unprepared, the first
    // NextRow gives false, and the count stays 0.
    tvx::OpenDatabase(db, dbPath, tvx::Busy::kWait, tvx::platform::Access::kRead);
    // Declared after db, so it is destroyed first, as a statement must be deleted before its
    // connection.
    auto statement = tvx::PrepareBound(
        db, kSelectGroupsNamed, {tvx::Param::Text(groupName), tvx::Param::Pattern(ownerUserId)});
    int count = 0;
    while (statement->NextRow()) ++count;
    return count == 0 ? TVX_NAME_AVAILABLE : TVX_NAME_TAKEN;
  });
}

TOLVEXSTORE_EXPORT(int)
GetGroupsByOwner(char* output, char* ownerUserId, const char* dbPath, int sizeQuery) {
  // Comes before CallOf, so that the call's description and the query both see the lowercased id.
  tvx::LowercaseUserId(ownerUserId);
  const tvx::Output out =
      tvx::Emptied(tvx::CallOf(tvx::SizeQueried::kGetGroupsByOwner, ownerUserId, dbPath), output,
                   sizeQuery, tvx::kOutputLimit);
  return tvx::QueryTextExport("GetGroupsByOwner\n", out, dbPath, kSelectGroupsOfOwner,
                              {tvx::Param::Pattern(ownerUserId)}, "", tvx::TraceAt::kEnd);
}
