// Changing a stored contact, by record id or by user ids. Unlike adding,
// these never insert a contact, and tell the caller nothing.
#include <cstring>
#include <string>

#include "contacts/contact_steps.h"
#include "core/frame.h"
#include "platform/platform.h"
#include "tolvexstore.h"

namespace {

using namespace tvx::contacts;

constexpr const char kIdMatches[] = "ContactID = ?12";
constexpr const char kUsersLike[] = "TolvexUserID LIKE ?12 AND TolvexContactUserID LIKE ?13";

// Here a GUID of up to five characters counts as no device.
bool NamesLongDevice(const char* guid) { return std::strlen(guid) > 5 && NamesDevice(guid); }

struct Modification {
  const char* trace;
  bool withDevice;
  const char* condition;  // of the contact update
  tvx::ParamList conditionValues;
};

// Device step, contact update, then the link to the contact that
// findContact() names; stops at the first failure.
template <typename FindContact>
void Modify(const Modification& how, const char* dbPath, char** contact, FindContact findContact) {
  tvx::Guarded([&] {
    tvx::CDbSQLite db;
    const bool opened = tvx::OpenDatabase(db, dbPath);
    tvx::platform::Trace(how.trace);
    if (!opened) return;
    tvx::Lookup device = tvx::Lookup::Absent();
    if (how.withDevice && !StoreDeviceWithOwnLookup(db, dbPath, contact, &device)) return;
    tvx::ParamList values = ContactValues(contact);
    for (std::size_t k = 0; k < how.conditionValues.size(); ++k) {
      values.Add(how.conditionValues[k]);
    }
    if (!tvx::RunBound(db, ContactUpdate(how.condition).c_str(), values)) return;
    const tvx::Lookup found = findContact();
    if (how.withDevice) LinkDeviceWithOwnLookup(db, dbPath, device, found);
  });
}

}  // namespace

TOLVEXSTORE_EXPORT(void) ModifyContact(int contactId, const char* dbPath, char** contact) {
  LowercaseRecordUsers(contact);
  Modify({"ModifyContact\n",
          NamesDevice(contact[kDeviceGuid]),
          kIdMatches,
          {tvx::Param::IdText(contactId)}},
         dbPath, contact, [&] {
           // The caller's id 0 names no contact to link.
           return contactId != 0 ? tvx::Lookup::Found(contactId) : tvx::Lookup::Absent();
         });
}

TOLVEXSTORE_EXPORT(void) ModifyContactUser(char* ownerUserId, char* contactUserId,
                                           const char* dbPath, char** contact) {
  tvx::LowercaseUserId(ownerUserId);
  tvx::LowercaseUserId(contactUserId);
  LowercaseRecordUsers(contact);
  const tvx::ParamList users = {tvx::Param::Text(ownerUserId), tvx::Param::Text(contactUserId)};
  const tvx::ParamList patterns = {tvx::Param::Pattern(ownerUserId),
                                   tvx::Param::Pattern(contactUserId)};
  // The update matches by pattern; the link goes to the first exact match
  // of the arguments. Kept: that lookup, on a connection of its own, runs
  // whether or not a device was given.
  Modify({"ModifyContactUser\n", NamesLongDevice(contact[kDeviceGuid]), kUsersLike, patterns},
         dbPath, contact, [&] { return tvx::GetRecordID(kSelectContactByUsers, users, dbPath); });
}
