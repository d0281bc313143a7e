// A user's contacts: whole, by group, outside groups, their record ids and
// the status of one of them.
#include "core/frame.h"
#include "tolvexstore.h"

namespace {

constexpr const char kSelectAllContacts[] = "SELECT * FROM Contacts";
constexpr const char kSelectContactsOfOwner[] = "SELECT * FROM Contacts WHERE TolvexUserID = ?1";
// The sub-select only tests membership, so several links list a contact once.
constexpr const char kSelectContactsInGroup[] =
    "SELECT * FROM Contacts WHERE ContactID IN (SELECT FK_Contact FROM GLICP WHERE "
    "TUserID = ?1 AND FK_Group = ?2 AND FK_Contact IS NOT NULL)";
// Items placed in groups leave FK_Contact NULL and take no part. Asked
// contact by contact through the link column, so the cost follows the
// owner's contacts, not every link of the file.
constexpr const char kSelectContactsInNoGroup[] =
    "SELECT * FROM Contacts WHERE TolvexUserID = ?1 AND NOT EXISTS (SELECT 1 FROM GLICP "
    "WHERE GLICP.FK_Contact = Contacts.ContactID AND GLICP.TUserID = ?2 "
    "AND GLICP.FK_Group IS NOT NULL)";
constexpr const char kSelectRecordIds[] = "SELECT ContactID FROM Contacts WHERE TolvexUserID = ?1";
constexpr const char kSelectStatusByUser[] =
    "SELECT ContactStatus FROM Contacts WHERE TolvexUserID LIKE ?1 AND "
    "TolvexContactUserID LIKE ?2";
constexpr const char kSelectStatusByEmail[] =
    "SELECT ContactStatus FROM Contacts WHERE TolvexUserID LIKE ?1 AND EmailAddress LIKE ?2";

}  // namespace

TOLVEXSTORE_EXPORT(int)
ListContacts(char* output, char* ownerUserId, const char* dbPath, int sizeQuery) {
  tvx::LowercaseUserId(ownerUserId);
  const tvx::Output out =
      tvx::Emptied(tvx::CallOf(tvx::SizeQueried::kListContacts, ownerUserId, dbPath), output,
                   sizeQuery, tvx::kOutputLimit);
  // The engine's message is an answer here, not a failure.
  constexpr tvx::Reading reading =
      tvx::Reading::Of("ListContacts\n", tvx::Encoding::kContactList).OpenFailing(TVX_COPIED);
  // An empty user id lists the contacts of every owner.
  if (ownerUserId[0] == '\0') {
    return tvx::ReadingExport(reading, out, dbPath, kSelectAllContacts, {});
  }
  return tvx::ReadingExport(reading, out, dbPath, kSelectContactsOfOwner,
                            {tvx::Param::Text(ownerUserId)});
}

TOLVEXSTORE_EXPORT(int)
ListContactsInGroup(char* output, char* ownerUserId, int groupId, const char* dbPath,
                    int sizeQuery) {
  tvx::LowercaseUserId(ownerUserId);
  const tvx::Output out = tvx::Emptied(
      tvx::CallOf(tvx::SizeQueried::kListContactsInGroup, ownerUserId, groupId, dbPath), output,
      sizeQuery, tvx::kOutputLimit);
  return tvx::QueryTextExport("ListContactsInGroup\n", out, dbPath, kSelectContactsInGroup,
                              {tvx::Param::Text(ownerUserId), tvx::Param::IdText(groupId)});
}

TOLVEXSTORE_EXPORT(int)
ListContactsInNoGroup(char* output, char* ownerUserId, const char* dbPath, int sizeQuery) {
  tvx::LowercaseUserId(ownerUserId);
  const tvx::Output out =
      tvx::Emptied(tvx::CallOf(tvx::SizeQueried::kListContactsInNoGroup, ownerUserId, dbPath),
                   output, sizeQuery, tvx::kOutputLimit);
  return tvx::QueryTextExport("ListContactsInNoGroup\n", out, dbPath, kSelectContactsInNoGroup,
                              {tvx::Param::Text(ownerUserId), tvx::Param::Text(ownerUserId)});
}

TOLVEXSTORE_EXPORT(int)
GetRecsUser(char* output, const char* ownerUserId, const char* dbPath, int sizeQuery) {
  // The one read that takes the user id exactly as passed, not lowercased.
  const tvx::Output out =
      tvx::Emptied(tvx::CallOf(tvx::SizeQueried::kGetRecsUser, ownerUserId, dbPath), output,
                   sizeQuery, tvx::kShortOutputLimit);
  return tvx::QueryTextExport("GetRecsUser\n", out, dbPath, kSelectRecordIds,
                              {tvx::Param::Text(ownerUserId)});
}

TOLVEXSTORE_EXPORT(int)
GetContactStatus(char* output, char* ownerUserId, char* contactUserId, const char* dbPath,
                 int sizeQuery) {
  tvx::LowercaseUserId(ownerUserId);
  tvx::LowercaseUserId(contactUserId);
  const tvx::Output out = tvx::Emptied(
      tvx::CallOf(tvx::SizeQueried::kGetContactStatus, ownerUserId, contactUserId, dbPath), output,
      sizeQuery, tvx::kShortOutputLimit);
  return tvx::SingleValueExport(
      "GetContactStatus\n", out, dbPath, kSelectStatusByUser,
      {tvx::Param::Pattern(ownerUserId), tvx::Param::Text(contactUserId)});
}

TOLVEXSTORE_EXPORT(int)
GetContactStatusEmail(char* output, char* ownerUserId, const char* emailAddress,
                      const char* dbPath) {
  tvx::LowercaseUserId(ownerUserId);
  // No size query: a status that does not fit the 500 bytes arrives empty.
  tvx::SingleValueExport("GetContactStatusEmail\n", tvx::Unqueried(output, tvx::kShortOutputLimit),
                         dbPath, kSelectStatusByEmail,
                         {tvx::Param::Pattern(ownerUserId), tvx::Param::Text(emailAddress)});
  return TVX_COPIED;
}
