// The steps that the adding and modifying contact exports share: the
// contact record, the device step and the link step.
#pragma once

#include <string>

#include "core/params.h"
#include "core/query.h"
#include "db/CDbSQLite.h"
#include "tolvexstore.h"

namespace tvx::contacts {

// Entries of the contact record, the order in which the single-contact
// reads return a contact after its record id.
enum Entry {
  kOwnerUserId = TVX_CONTACT_OWNER_USER_ID,
  kDisplayName = TVX_CONTACT_DISPLAY_NAME,
  kContactUserId = TVX_CONTACT_USER_ID,
  kWsContactRecordId = TVX_CONTACT_WS_RECORD_ID,
  kEmailAddress = TVX_CONTACT_EMAIL_ADDRESS,
  kBlockNotification = TVX_CONTACT_BLOCK_NOTIFICATION,
  kContactStatus = TVX_CONTACT_STATUS,
  kContactPubKey = TVX_CONTACT_PUB_KEY,
  kDeviceGuid = TVX_CONTACT_DEVICE_GUID,
  kPublicIp = TVX_CONTACT_PUBLIC_IP,
  kPort = TVX_CONTACT_PORT,
  kNetManagerIp = TVX_CONTACT_NET_MANAGER_IP,
  kNetManagerPort = TVX_CONTACT_NET_MANAGER_PORT,
  kLastVisitDateTime = TVX_CONTACT_LAST_VISIT,
  kIsRegistered = TVX_CONTACT_IS_REGISTERED,
  kIsOnline = TVX_CONTACT_IS_ONLINE,
  kPrivateIp = TVX_CONTACT_PRIVATE_IP,
  kDeviceFriendlyName = TVX_CONTACT_DEVICE_NAME,
};

// Clients read a contact without device as "(null)" in every device field
// and hand it back so: that exact text, or an empty GUID, names no device.
bool NamesDevice(const char* guid);

// Entries 0 and 2 are user ids.
void LowercaseRecordUsers(char** record);

// Finds the device by GUID on a connection of its own (GetRecordID), then
// updates it, or inserts it, on db. False when the lookup or the write
// failed; otherwise *device is the found or new device, or absent when the
// insert stored nothing (a host's trigger may ignore it).
bool StoreDeviceWithOwnLookup(CDbSQLite& db, const char* dbPath, char** record, Lookup* device);

// Owner and contact user id, exactly.
constexpr const char kSelectContactByUsers[] =
    "SELECT ContactID FROM Contacts WHERE TolvexUserID = ?1 AND TolvexContactUserID = ?2";

// "UPDATE Contacts SET <every contact column> WHERE " + condition, whose
// placeholders start at ?12; ContactValues supplies ?1 to ?11.
std::string ContactUpdate(const char* condition);
std::string ContactInsert();
ParamList ContactValues(char** record);

// Looks the link up on a connection of its own (GetRecordID), then writes
// it on db unless one exists (then rewrites it in place), so that repeated
// calls keep one row per pair. Nothing is written when the device or the
// contact is absent. False when a lookup or the write failed.
bool LinkDeviceWithOwnLookup(CDbSQLite& db, const char* dbPath, const Lookup& device,
                             const Lookup& contact);

}  // namespace tvx::contacts
