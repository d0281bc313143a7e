#include "contacts/contact_steps.h"

#include <array>
#include <cstring>
#include <iterator>

#include "core/query.h"
#include "core/sql.h"
#include "core/text.h"
#include "schema/field_names.h"
#include "tolvexstore.h"

namespace tvx::contacts {
namespace {

constexpr const char kSelectDevice[] = "SELECT DeviceID FROM Devices WHERE DeviceGUID = ?1";
// The GUID identifies the device and is never rewritten.
constexpr const char kUpdateDevice[] =
    "UPDATE Devices SET PrivateIP = ?1, PublicIP = ?2, Port = ?3, NetManagerIP = ?4, "
    "NetManagerPort = ?5, DeviceFriendlyName = ?6 WHERE DeviceGUID = ?7";

constexpr const char kSelectLink[] =
    "SELECT ID FROM Contact_Devices WHERE FK_DeviceID = ?1 AND FK_ContactID = ?2";
constexpr const char kUpdateLink[] =
    "UPDATE Contact_Devices SET FK_DeviceID = ?1, FK_ContactID = ?2 WHERE ID = ?3";
constexpr const char kInsertLink[] =
    "INSERT INTO Contact_Devices (FK_DeviceID, FK_ContactID) VALUES (?1, ?2)";

// Entries in the order of the field-order tables.
constexpr Entry kContactEntries[] = {kOwnerUserId,       kDisplayName,   kContactUserId,
                                     kWsContactRecordId, kEmailAddress,  kBlockNotification,
                                     kContactStatus,     kContactPubKey, kLastVisitDateTime,
                                     kIsRegistered,      kIsOnline};
constexpr Entry kDeviceEntries[] = {kDeviceGuid,   kPrivateIp,      kPublicIp,          kPort,
                                    kNetManagerIp, kNetManagerPort, kDeviceFriendlyName};
// The GUID comes last here because kUpdateDevice binds it as ?7 in its WHERE clause, while the
// insert takes it first.
constexpr Entry kDeviceUpdateEntries[] = {
    kPrivateIp, kPublicIp, kPort, kNetManagerIp, kNetManagerPort, kDeviceFriendlyName, kDeviceGuid};
// Only the counts are compared. Two swapped entries would still compile and write values into the
// wrong columns.
static_assert(std::size(kContactEntries) ==
              std::tuple_size_v<decltype(schema::kContactFieldNames)>);
static_assert(std::size(kDeviceEntries) == std::tuple_size_v<decltype(schema::kDeviceFieldNames)>);

template <std::size_t N>
ParamList Values(char** record, const Entry (&entries)[N]) {
  ParamList values;
  for (Entry e : entries) values.Add(Param::Text(record[e]));
  return values;
}

}  // namespace

// The GUID must not be null, since its first character is read at once.
bool NamesDevice(const char* guid) {
  return guid[0] != '\0' && std::strcmp(guid, TVX_NULL_TEXT) != 0;
}

void LowercaseRecordUsers(char** record) {
  LowercaseUserId(record[kOwnerUserId]);
  LowercaseUserId(record[kContactUserId]);
}

bool StoreDeviceWithOwnLookup(CDbSQLite& db, const char* dbPath, char** record, Lookup* device) {
  const char* guid = record[kDeviceGuid];
  const Lookup found = GetRecordID(kSelectDevice, {Param::Text(guid)}, dbPath);
  if (found.IsFailed()) return false;
  if (found.IsFound()) {
    if (!RunBound(db, kUpdateDevice, Values(record, kDeviceUpdateEntries))) return false;
    *device = found;
    return true;
  }
  const std::string insert = sql::Insert("Devices", schema::kDeviceFieldNames);
  const Insertion row = InsertBound(db, insert.c_str(), Values(record, kDeviceEntries));
  if (row.IsRow()) {
    *device = Lookup::Found(row.Id());
    return true;
  }
  *device = Lookup::Absent();
  return row.outcome == Insertion::Outcome::kNoRow;
}

std::string ContactUpdate(const char* condition) {
  return "UPDATE Contacts SET " + sql::Assignments(schema::kContactFieldNames) + " WHERE " +
         condition;
}

std::string ContactInsert() { return sql::Insert("Contacts", schema::kContactFieldNames); }

ParamList ContactValues(char** record) { return Values(record, kContactEntries); }

bool LinkDeviceWithOwnLookup(CDbSQLite& db, const char* dbPath, const Lookup& device,
                             const Lookup& contact) {
  // Kept: the lookup, with its connection and trace lines, comes before the
  // check, with 0 for an id that is not there.
  const Param deviceId = Param::IdText(device.IsFound() ? device.Id() : 0);
  const Param contactId = Param::IdText(contact.IsFound() ? contact.Id() : 0);
  const Lookup link = GetRecordID(kSelectLink, {deviceId, contactId}, dbPath);
  if (device.IsFailed() || contact.IsFailed() || link.IsFailed()) return false;
  if (!device.IsFound() || !contact.IsFound()) return true;
  if (link.IsFound()) {
    return RunBound(db, kUpdateLink, {deviceId, contactId, Param::IdText(link.Id())});
  }
  return RunBound(db, kInsertLink, {deviceId, contactId});
}

}  // namespace tvx::contacts
