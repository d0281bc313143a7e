/*
 * Turns the caller's record, an array of strings indexed by Entry, into bound parameters and SQL
 * for the Contacts, Devices and Contact_Devices tables. Column names come from the schema's
 * field-name tables and values from the entry arrays here, so both must keep the same order. The
 * device and link steps look up an id first: negative means failure, 0 means no row yet, and a
 * positive id selects an update. A caller stores the device and the contact first, because the
 * link step needs both ids.
 */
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

bool StoreDeviceWithOwnLookup(CDbSQLite& db, const char* dbPath, char** record, int* deviceId) {
  const char* guid = record[kDeviceGuid];
  const int found = GetRecordID(kSelectDevice, {Param::Text(guid)}, dbPath);
  if (found < 0) return false;
  if (found != 0) {
    if (!RunBound(db, kUpdateDevice, Values(record, kDeviceUpdateEntries))) return false;
    *deviceId = found;
    return true;
  }
  const std::string insert = sql::Insert("Devices", schema::kDeviceFieldNames);
  if (!RunBound(db, insert.c_str(), Values(record, kDeviceEntries))) return false;
  *deviceId = db.InsertedId();
  // A negative id fails the step although the insert itself succeeded, and *deviceId then already
  // holds that negative value.
  return *deviceId >= 0;
}

std::string ContactUpdate(const char* condition) {
  return "UPDATE Contacts SET " + sql::Assignments(schema::kContactFieldNames) + " WHERE " +
         condition;
}

std::string ContactInsert() { return sql::Insert("Contacts", schema::kContactFieldNames); }

ParamList ContactValues(char** record) { return Values(record, kContactEntries); }

bool LinkDeviceWithOwnLookup(CDbSQLite& db, const char* dbPath, int deviceId, int contactId) {
  // Kept: the lookup, with its connection and trace lines, comes before the
  // id check.
  const int linkId =
      GetRecordID(kSelectLink, {Param::IdText(deviceId), Param::IdText(contactId)}, dbPath);
  // Failures are tested before zeros: device 0, contact 5 and link -1 give false, whereas link 0
  // gives true with nothing written.
  if (deviceId < 0 || contactId < 0 || linkId < 0) return false;
  if (deviceId == 0 || contactId == 0) return true;
  if (linkId != 0) {
    return RunBound(db, kUpdateLink,
                    {Param::IdText(deviceId), Param::IdText(contactId), Param::IdText(linkId)});
  }
  return RunBound(db, kInsertLink, {Param::IdText(deviceId), Param::IdText(contactId)});
}

}  // namespace tvx::contacts
