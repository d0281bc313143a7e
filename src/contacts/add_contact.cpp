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
    tvx::Lookup device = tvx::Lookup::Absent();
    if (withDevice && !StoreDeviceWithOwnLookup(db, dbPath, contact, &device))
      return TVX_NOT_WRITTEN;

    const tvx::Param owner = tvx::Param::Text(contact[kOwnerUserId]);
    const tvx::Param user = tvx::Param::Text(contact[kContactUserId]);
    const tvx::Lookup found = tvx::GetRecordID(kSelectContactByUsers, {owner, user}, dbPath);
    // The contact's id is the answer, and a stored id of 0 would read as
    // the failure: such a contact is refused before it is written.
    if (found.IsFailed() || (found.IsFound() && found.Id() == TVX_NOT_WRITTEN))
      return TVX_NOT_WRITTEN;
    int contactId = 0;
    if (found.IsFound()) {
      tvx::ParamList values = ContactValues(contact);
      values.Add(owner);
      values.Add(user);
      if (!tvx::RunBound(db, ContactUpdate(kUsersMatch).c_str(), values)) return TVX_NOT_WRITTEN;
      contactId = found.Id();
    } else {
      const tvx::Insertion row =
          tvx::InsertBound(db, ContactInsert().c_str(), ContactValues(contact));
      if (!row.IsRow()) return TVX_NOT_WRITTEN;
      contactId = row.Id();
    }

    if (withDevice && !LinkDeviceWithOwnLookup(db, dbPath, device, tvx::Lookup::Found(contactId)))
      return TVX_NOT_WRITTEN;
    return contactId;
  });
}
