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
// Items placed in groups leave FK_Contact NULL and take no part.
constexpr const char kSelectContactsInNoGroup[] =
    "SELECT * FROM Contacts WHERE TolvexUserID = ?1 AND ContactID NOT IN (SELECT FK_Contact "
    "FROM GLICP WHERE TUserID = ?2 AND FK_Group IS NOT NULL AND FK_Contact IS NOT NULL)";
constexpr const char kSelectRecordIds[] = "SELECT ContactID FROM Contacts WHERE TolvexUserID = ?1";
constexpr const char kSelectStatusByUser[] =
    "SELECT ContactStatus FROM Contacts WHERE TolvexUserID LIKE ?1 AND "
    "TolvexContactUserID LIKE ?2";
constexpr const char kSelectStatusByEmail[] =
    "SELECT ContactStatus FROM Contacts WHERE TolvexUserID LIKE ?1 AND EmailAddress LIKE ?2";

tvx::Output Emptied(char* output, int sizeQuery, std::size_t limit = tvx::kOutputLimit) {
  return {output, sizeQuery, limit, tvx::Overflow::kEmpty};
}

}  // namespace

TOLVEXSTORE_EXPORT(int) ListContacts(char* output, char* ownerUserId, const char* dbPath,
                                     int sizeQuery) {
  tvx::LowercaseUserId(ownerUserId);
  const tvx::Reading reading{"ListContacts\n", false, tvx::Busy::kWait,
                             /*openFailure=*/0, "0\x1c" "0", /*unpreparedResult=*/0,
                             tvx::Encoding::kContactList, nullptr};
  // An empty user id lists the contacts of every owner.
  if (ownerUserId[0] == '\0') {
    return tvx::ReadingExport(reading, Emptied(output, sizeQuery), dbPath, kSelectAllContacts, {});
  }
  return tvx::ReadingExport(reading, Emptied(output, sizeQuery), dbPath, kSelectContactsOfOwner,
                            {tvx::Param::Text(ownerUserId)});
}

TOLVEXSTORE_EXPORT(int) ListContactsInGroup(char* output, char* ownerUserId, int groupId,
                                            const char* dbPath, int sizeQuery) {
  tvx::LowercaseUserId(ownerUserId);
  return tvx::QueryTextExport("ListContactsInGroup\n", Emptied(output, sizeQuery), dbPath,
                              kSelectContactsInGroup,
                              {tvx::Param::Text(ownerUserId), tvx::Param::IdText(groupId)});
}

TOLVEXSTORE_EXPORT(int) ListContactsInNoGroup(char* output, char* ownerUserId,
                                              const char* dbPath, int sizeQuery) {
  tvx::LowercaseUserId(ownerUserId);
  return tvx::QueryTextExport("ListContactsInNoGroup\n", Emptied(output, sizeQuery), dbPath,
                              kSelectContactsInNoGroup,
                              {tvx::Param::Text(ownerUserId), tvx::Param::Text(ownerUserId)});
}

TOLVEXSTORE_EXPORT(int) GetRecsUser(char* output, const char* ownerUserId, const char* dbPath,
                                    int sizeQuery) {
  // The one read that takes the user id exactly as passed, not lowercased.
  return tvx::QueryTextExport("GetRecsUser\n",
                              Emptied(output, sizeQuery, tvx::kShortOutputLimit), dbPath,
                              kSelectRecordIds, {tvx::Param::Text(ownerUserId)});
}

TOLVEXSTORE_EXPORT(int) GetContactStatus(char* output, char* ownerUserId, char* contactUserId,
                                         const char* dbPath, int sizeQuery) {
  tvx::LowercaseUserId(ownerUserId);
  tvx::LowercaseUserId(contactUserId);
  return tvx::SingleValueExport(
      "GetContactStatus\n", Emptied(output, sizeQuery, tvx::kShortOutputLimit), dbPath,
      kSelectStatusByUser, {tvx::Param::Text(ownerUserId), tvx::Param::Text(contactUserId)});
}

TOLVEXSTORE_EXPORT(int) GetContactStatusEmail(char* output, char* ownerUserId,
                                              const char* emailAddress, const char* dbPath) {
  tvx::LowercaseUserId(ownerUserId);
  // No size query: a status that does not fit the 500 bytes arrives empty.
  tvx::SingleValueExport("GetContactStatusEmail\n",
                         Emptied(output, 0, tvx::kShortOutputLimit), dbPath, kSelectStatusByEmail,
                         {tvx::Param::Text(ownerUserId), tvx::Param::Text(emailAddress)});
  return 0;
}
