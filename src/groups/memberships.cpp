// Membership links in GLICP: contact in group, item in group, item shared
// with a contact. Each link sets two references and leaves the third NULL.
#include "core/frame.h"
#include "tolvexstore.h"

namespace {

struct Membership {
  tvx::Write write;
  const char* sql;  // ?1 owner, ?2 first id, ?3 second id
};

// An insert answers the new link's id, a removal TVX_DONE; an item's link
// tells a failed statement from a failed open.
constexpr Membership kAddContactToGroup{
    tvx::Write::RowId("AddContactToGroup\n", TVX_FAILED),
    "INSERT INTO GLICP (TUserID, FK_Contact, FK_Group) VALUES (?1, ?2, ?3)"};
constexpr Membership kRemoveContactFromGroup{
    tvx::Write::Answering("RemoveContactFromGroup\n", TVX_DONE, TVX_FAILED),
    "DELETE FROM GLICP WHERE TUserID = ?1 AND FK_Contact = ?2 AND FK_Group = ?3"};
constexpr Membership kAddItemToGroup{
    tvx::Write::RowId("AddItemToGroup\n", TVX_MEMBERSHIP_FAILED).OpenFailing(TVX_FAILED),
    "INSERT INTO GLICP (TUserID, FK_Item, FK_Group) VALUES (?1, ?2, ?3)"};
constexpr Membership kRemoveItemFromGroup{
    tvx::Write::Answering("RemoveItemFromGroup\n", TVX_DONE, TVX_MEMBERSHIP_FAILED)
        .OpenFailing(TVX_FAILED),
    "DELETE FROM GLICP WHERE TUserID = ?1 AND FK_Item = ?2 AND FK_Group = ?3"};
constexpr Membership kAddItemToContact{
    tvx::Write::RowId("AddItemToContact\n", TVX_MEMBERSHIP_FAILED).OpenFailing(TVX_FAILED),
    "INSERT INTO GLICP (TUserID, FK_Item, FK_Contact) VALUES (?1, ?2, ?3)"};
constexpr Membership kRemoveItemFromContact{
    tvx::Write::Answering("RemoveItemFromContact\n", TVX_DONE, TVX_MEMBERSHIP_FAILED)
        .OpenFailing(TVX_FAILED),
    "DELETE FROM GLICP WHERE TUserID = ?1 AND FK_Item = ?2 AND FK_Contact = ?3"};

// The link columns hold the ids as written here, in decimal text.
int Link(const Membership& m, char* ownerUserId, int firstId, int secondId, const char* dbPath) {
  tvx::LowercaseUserId(ownerUserId);
  return tvx::WriteExport(
      m.write, dbPath, m.sql,
      {tvx::Param::Text(ownerUserId), tvx::Param::IdText(firstId), tvx::Param::IdText(secondId)});
}

}  // namespace

TOLVEXSTORE_EXPORT(int) AddContactToGroup(char* ownerUserId, int contactId, int groupId,
                                          const char* dbPath) {
  return Link(kAddContactToGroup, ownerUserId, contactId, groupId, dbPath);
}

TOLVEXSTORE_EXPORT(int) RemoveContactFromGroup(char* ownerUserId, int contactId, int groupId,
                                               const char* dbPath) {
  return Link(kRemoveContactFromGroup, ownerUserId, contactId, groupId, dbPath);
}

TOLVEXSTORE_EXPORT(int) AddItemToGroup(char* ownerUserId, int itemId, int groupId,
                                       const char* dbPath) {
  return Link(kAddItemToGroup, ownerUserId, itemId, groupId, dbPath);
}

TOLVEXSTORE_EXPORT(int) RemoveItemFromGroup(char* ownerUserId, int itemId, int groupId,
                                            const char* dbPath) {
  return Link(kRemoveItemFromGroup, ownerUserId, itemId, groupId, dbPath);
}

TOLVEXSTORE_EXPORT(int) AddItemToContact(char* ownerUserId, int itemId, int contactId,
                                         const char* dbPath) {
  return Link(kAddItemToContact, ownerUserId, itemId, contactId, dbPath);
}

TOLVEXSTORE_EXPORT(int) RemoveItemFromContact(char* ownerUserId, int itemId, int contactId,
                                              const char* dbPath) {
  return Link(kRemoveItemFromContact, ownerUserId, itemId, contactId, dbPath);
}
