#include "schema/field_names.h"

namespace tvx::schema {

const std::array<const char*, 2> kGroupFieldNames = {"TUserID", "GroupName"};

const std::array<const char*, 11> kContactFieldNames = {
    "TolvexUserID",       "DisplayName",   "TolvexContactUserID",
    "TWSContactRecordID", "EmailAddress",  "BlockNotification",
    "ContactStatus",      "ContactPubKey", "LastVisitDateTime",
    "IsRegistered",       "IsOnline"};

const std::array<const char*, 13> kItemFieldNames = {
    "TUserID",     "Security",    "LocalPath",    "FileHash", "DisplayName",
    "IsDirectory", "NewFileHash", "LastModified", "Created",  "FileSize",
    "Comment",     "ThumbNail",   "ThumbNailSize"};

const std::array<const char*, 7> kDeviceFieldNames = {
    "DeviceGUID",   "PrivateIP",      "PublicIP",          "Port",
    "NetManagerIP", "NetManagerPort", "DeviceFriendlyName"};

const std::array<const char*, 11> kSchemaTableNames = {
    "AppProperties", "Contact_Devices",  "Contacts",    "Devices",      "Items",    "LinkSets",
    "MimeTypes",     "PendingTransfers", "StyleSheets", "TemplateTags", "Templates"};

}  // namespace tvx::schema
