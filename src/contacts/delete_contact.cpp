// Removing a contact with its device links and membership links. The
// devices stay: other contacts may be reached through them.
#include "core/frame.h"
#include "platform/platform.h"
#include "tolvexstore.h"

namespace {
constexpr const char kDeleteContact[] = "DELETE FROM Contacts WHERE ContactID = ?1";
constexpr const char kDeleteDeviceLinks[] = "DELETE FROM Contact_Devices WHERE FK_ContactID = ?1";
constexpr const char kDeleteMemberships[] = "DELETE FROM GLICP WHERE FK_Contact = ?1";
}  // namespace

TOLVEXSTORE_EXPORT(void) DeleteContact(int contactId, const char* dbPath) {
  const tvx::ParamList id = {tvx::Param::Int(contactId)};
  tvx::Guarded([&] {
    tvx::platform::Trace("DeleteContact\n");
    tvx::CDbSQLite db;
    tvx::OpenDatabase(db, dbPath);
    // Each delete is tried whatever became of the one before it.
    for (const char* sql : {kDeleteContact, kDeleteDeviceLinks, kDeleteMemberships}) {
      tvx::RunBound(db, sql, id);
    }
  });
}
