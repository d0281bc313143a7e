// One contact of an owner, by email address or user id with the addresses
// of one of its devices, or by record id within a group.
#include <cstring>
#include <string>

#include "contacts/contact_steps.h"
#include "core/frame.h"
#include "tolvexstore.h"

namespace {

// The 19 columns: the contact's, one device's in the middle and at the end,
// in the order of the contact record after the record id. Without a device
// the device columns read "(null)", as NULL values would. Column names and
// aliases reach no caller.
std::string ContactWithDevice(bool joined) {
  auto device = [joined](const char* column, const char* alias) {
    return joined ? std::string("Devices.") + column
                  : std::string("'" TVX_NULL_TEXT "' AS ") + alias;
  };
  return "SELECT Contacts.ContactID, Contacts.TolvexUserID, Contacts.DisplayName, "
         "Contacts.TolvexContactUserID, Contacts.TWSContactRecordID, Contacts.EmailAddress, "
         "Contacts.BlockNotification, Contacts.ContactStatus, Contacts.ContactPubKey, " +
         device("DeviceGUID", "DevGUID") + ", " + device("PublicIP", "DevPubIP") + ", " +
         device("Port", "DevPort") + ", " + device("NetManagerIP", "DevNMIP") + ", " +
         device("NetManagerPort", "DevNMPort") +
         ", Contacts.LastVisitDateTime, Contacts.IsRegistered, Contacts.IsOnline, " +
         device("PrivateIP", "DevPrivIP") + ", " + device("DeviceFriendlyName", "DevFN") +
         (joined ? " FROM Contacts, Devices, Contact_Devices WHERE " : " FROM Contacts WHERE ");
}

constexpr const char kDeviceLinked[] =
    " AND Devices.DeviceGUID = ?3 AND Contacts.ContactID = Contact_Devices.FK_ContactID"
    " AND Devices.DeviceID = Contact_Devices.FK_DeviceID";

constexpr const char kEmailMatches[] =
    "Contacts.TolvexUserID LIKE ?1 AND Contacts.EmailAddress LIKE ?2";
constexpr const char kUserMatches[] =
    "Contacts.TolvexContactUserID LIKE ?1 AND Contacts.TolvexUserID LIKE ?2";

constexpr const char kContactColumns[] =
    "SELECT Contacts.ContactID, Contacts.TolvexUserID, Contacts.DisplayName, "
    "Contacts.TolvexContactUserID, Contacts.TWSContactRecordID, Contacts.EmailAddress, "
    "Contacts.BlockNotification, Contacts.ContactStatus, Contacts.ContactPubKey, "
    "Contacts.LastVisitDateTime, Contacts.IsRegistered, Contacts.IsOnline";

// A joined statement of a contact with a device or the device-less one.
std::string ContactStatement(const char* guid, const char* match) {
  const bool joined = tvx::contacts::NamesDevice(guid);
  return ContactWithDevice(joined) + match + (joined ? kDeviceLinked : "");
}

// The device's GUID finds the joined rows; without a device the owner's
// pattern is what finds the contact.
tvx::Param OwnerParam(const char* ownerUserId, const char* guid) {
  return tvx::contacts::NamesDevice(guid) ? tvx::Param::Text(ownerUserId)
                                          : tvx::Param::Pattern(ownerUserId);
}

// Opens its own connection; every row ends in character 29.
constexpr tvx::Reading TerminatedRows(const char* trace, const char* statementTrace) {
  return tvx::Reading::Of(trace, tvx::Encoding::kTerminatedRows)
      .TracedAfterOpen()
      .TracingStatement(statementTrace);
}

}  // namespace

TOLVEXSTORE_EXPORT(int)
GetSingleContactEmail(char* output, char* ownerUserId, const char* emailAddress,
                      const char* deviceGuid, const char* dbPath, int sizeQuery) {
  tvx::LowercaseUserId(ownerUserId);
  const tvx::Output out = tvx::Emptied(tvx::CallOf(tvx::SizeQueried::kGetSingleContactEmail,
                                                   ownerUserId, emailAddress, deviceGuid, dbPath),
                                       output, sizeQuery, tvx::kOutputLimit);
  return tvx::Guarded(TVX_FAILED, [&] {
    const std::string sql = ContactStatement(deviceGuid, kEmailMatches);
    tvx::ParamList params = {OwnerParam(ownerUserId, deviceGuid), tvx::Param::Text(emailAddress)};
    if (tvx::contacts::NamesDevice(deviceGuid)) params.Add(tvx::Param::Text(deviceGuid));
    return tvx::QueryTextExport("GetSingleContactEmail\n", out, dbPath, sql.c_str(), params);
  });
}

TOLVEXSTORE_EXPORT(int)
GetSingleContactUser(char* output, char* ownerUserId, char* contactUserId, const char* deviceGuid,
                     const char* dbPath, int sizeQuery) {
  tvx::LowercaseUserId(ownerUserId);
  tvx::LowercaseUserId(contactUserId);
  const tvx::Output out = tvx::Emptied(tvx::CallOf(tvx::SizeQueried::kGetSingleContactUser,
                                                   ownerUserId, contactUserId, deviceGuid, dbPath),
                                       output, sizeQuery, tvx::kOutputLimit);
  return tvx::Guarded(TVX_FAILED, [&] {
    const std::string sql = ContactStatement(deviceGuid, kUserMatches);
    tvx::ParamList params = {tvx::Param::Text(contactUserId), OwnerParam(ownerUserId, deviceGuid)};
    if (tvx::contacts::NamesDevice(deviceGuid)) params.Add(tvx::Param::Text(deviceGuid));
    return tvx::ReadingExport(TerminatedRows("GetSingleContactUser\n", nullptr), out, dbPath,
                              sql.c_str(), params);
  });
}

TOLVEXSTORE_EXPORT(int)
GetSingleContactGroup(char* output, char* ownerUserId, char* contactId, const char* groupId,
                      const char* dbPath, int sizeQuery) {
  tvx::LowercaseUserId(ownerUserId);
  tvx::LowercaseUserId(contactId);
  const tvx::Output out = tvx::Emptied(tvx::CallOf(tvx::SizeQueried::kGetSingleContactGroup,
                                                   ownerUserId, contactId, groupId, dbPath),
                                       output, sizeQuery, tvx::kOutputLimit);
  return tvx::Guarded(TVX_FAILED, [&] {
    tvx::ParamList params = {tvx::Param::Text(contactId)};
    const bool inGroup = groupId[0] != '\0';
    // Without a group the contact is read alone: pairing it with the link
    // rows would repeat it once per link of the whole file.
    std::string sql = std::string(kContactColumns) +
                      (inGroup ? " FROM Contacts, GLICP" : " FROM Contacts") +
                      " WHERE Contacts.ContactID = ?1";
    // An owner id shorter than two characters leaves the owner open.
    if (std::strlen(ownerUserId) >= 2) {
      params.Add(tvx::Param::Text(ownerUserId));
      sql += " AND Contacts.TolvexUserID LIKE ?" + std::to_string(params.size());
    }
    if (inGroup) {
      params.Add(tvx::Param::Text(groupId));
      sql +=
          " AND Contacts.ContactID = GLICP.FK_Contact AND Contacts.TolvexUserID LIKE "
          "GLICP.TUserID AND GLICP.FK_Group = ?" +
          std::to_string(params.size());
    }
    return tvx::ReadingExport(TerminatedRows("GetSingleContactGroup\n", "SQL Statement is: "), out,
                              dbPath, sql.c_str(), params);
  });
}
