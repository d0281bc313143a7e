/*
 * Defines the name tables that order parsing and the schema check walk through. Array positions
 * carry meaning, so a reordering changes which value belongs to which column.
 */
#include "schema/field_names.h"

namespace tvx::schema {

const std::array<const char*, TVX_GROUP_FIELDS> kGroupFieldNames = {TVX_GROUP_FIELD_NAMES};

const std::array<const char*, 11> kContactFieldNames = {
    "TolvexUserID",       "DisplayName",   "TolvexContactUserID",
    "TWSContactRecordID", "EmailAddress",  "BlockNotification",
    "ContactStatus",      "ContactPubKey", "LastVisitDateTime",
    "IsRegistered",       "IsOnline"};

// ColumnName reads every entry as a string, so the macro must supply TVX_ITEM_FIELDS names; a
// shorter list would compile and leave null pointers at the end.
const std::array<const char*, TVX_ITEM_FIELDS> kItemFieldNames = {TVX_ITEM_FIELD_NAMES};

const std::array<const char*, 7> kDeviceFieldNames = {
    "DeviceGUID",   "PrivateIP",      "PublicIP",          "Port",
    "NetManagerIP", "NetManagerPort", "DeviceFriendlyName"};

const std::array<const char*, 11> kSchemaTableNames = {
    "AppProperties", "Contact_Devices",  "Contacts",    "Devices",      "Items",    "LinkSets",
    "MimeTypes",     "PendingTransfers", "StyleSheets", "TemplateTags", "Templates"};

}  // namespace tvx::schema
