// Adding a contact of an owner with the device through which it is reached.
#include <string>

#include "contacts/contact_steps.h"
#include "core/frame.h"
#include "platform/platform.h"
#include "tolvexstore.h"

namespace {
constexpr const char kUsersMatch[] = "TolvexUserID = ?12 AND TolvexContactUserID = ?13";
}  // namespace

TOLVEXSTORE_EXPORT(int) AddContact(const char* dbPath, char** contact) {
  using namespace tvx::contacts;
  LowercaseRecordUsers(contact);
  return tvx::Guarded(TVX_NOT_WRITTEN, [&] {
    tvx::CDbSQLite db;
    const bool opened = tvx::OpenDatabase(db, dbPath);
    tvx::platform::Trace("AddContact\n");
    if (!opened) return TVX_NOT_WRITTEN;

    // Each step commits on its own: a later failure keeps the earlier writes.
    const bool withDevice = NamesDevice(contact[kDeviceGuid]);
    int deviceId = 0;
    if (withDevice && !StoreDeviceWithOwnLookup(db, dbPath, contact, &deviceId))
      return TVX_NOT_WRITTEN;

    const tvx::Param owner = tvx::Param::Text(contact[kOwnerUserId]);
    const tvx::Param user = tvx::Param::Text(contact[kContactUserId]);
    int contactId = tvx::GetRecordID(kSelectContactByUsers, {owner, user}, dbPath);
    if (contactId < 0) return TVX_NOT_WRITTEN;  // a failed lookup, or no id of a row
    if (contactId != 0) {
      tvx::ParamList values = ContactValues(contact);
      values.Add(owner);
      values.Add(user);
      if (!tvx::RunBound(db, ContactUpdate(kUsersMatch).c_str(), values)) return TVX_NOT_WRITTEN;
    } else {
      if (!tvx::RunBound(db, ContactInsert().c_str(), ContactValues(contact)))
        return TVX_NOT_WRITTEN;
      contactId = db.InsertedId();
      if (contactId < 0) return TVX_NOT_WRITTEN;
    }

    if (withDevice && !LinkDeviceWithOwnLookup(db, dbPath, deviceId, contactId))
      return TVX_NOT_WRITTEN;
    return contactId;
  });
}
