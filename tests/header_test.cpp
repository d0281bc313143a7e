// The public header's record layouts: every named position names the field
// that the header's list of names holds there.
#include <gtest/gtest.h>

#include <iterator>

#include "tolvexstore.h"

namespace {

// Ties the public header's position constants to its name lists, partly at compile time and partly
// at run time. The name macros expand into three arrays, and the assertions below hold each
// array's length to the matching field count. The single test then walks a table that pairs a
// position constant with the name expected there, and looks that position up in the array of its
// record kind.
constexpr const char* kItem[] = {TVX_ITEM_FIELD_NAMES};
constexpr const char* kContact[] = {TVX_CONTACT_FIELD_NAMES};
constexpr const char* kGroup[] = {TVX_GROUP_FIELD_NAMES};
// A name added to a list or dropped from it without the same change to its count stops the build
// here.
static_assert(std::size(kItem) == TVX_ITEM_FIELDS);
static_assert(std::size(kContact) == TVX_CONTACT_FIELDS);
static_assert(std::size(kGroup) == TVX_GROUP_FIELDS);
// Positions count from zero, so the fields up to and including Comment number one more than
// Comment's own position.
static_assert(TVX_ITEM_MODIFIED_FIELDS == TVX_ITEM_COMMENT + 1);

struct Position {
  const char* const* names;
  int at;
  const char* field;
};

TEST(HeaderTest, EveryRecordPositionNamesItsField) {
  const Position positions[] = {
      {kItem, TVX_ITEM_USER_ID, "TUserID"},
      {kItem, TVX_ITEM_SECURITY, "Security"},
      {kItem, TVX_ITEM_LOCAL_PATH, "LocalPath"},
      {kItem, TVX_ITEM_FILE_HASH, "FileHash"},
      {kItem, TVX_ITEM_DISPLAY_NAME, "DisplayName"},
      {kItem, TVX_ITEM_IS_DIRECTORY, "IsDirectory"},
      {kItem, TVX_ITEM_NEW_FILE_HASH, "NewFileHash"},
      {kItem, TVX_ITEM_LAST_MODIFIED, "LastModified"},
      {kItem, TVX_ITEM_CREATED, "Created"},
      {kItem, TVX_ITEM_FILE_SIZE, "FileSize"},
      {kItem, TVX_ITEM_COMMENT, "Comment"},
      {kItem, TVX_ITEM_THUMBNAIL, "ThumbNail"},
      {kItem, TVX_ITEM_THUMBNAIL_SIZE, "ThumbNailSize"},
      {kContact, TVX_CONTACT_OWNER_USER_ID, "TolvexUserID"},
      {kContact, TVX_CONTACT_DISPLAY_NAME, "DisplayName"},
      {kContact, TVX_CONTACT_USER_ID, "TolvexContactUserID"},
      {kContact, TVX_CONTACT_WS_RECORD_ID, "TWSContactRecordID"},
      {kContact, TVX_CONTACT_EMAIL_ADDRESS, "EmailAddress"},
      {kContact, TVX_CONTACT_BLOCK_NOTIFICATION, "BlockNotification"},
      {kContact, TVX_CONTACT_STATUS, "ContactStatus"},
      {kContact, TVX_CONTACT_PUB_KEY, "ContactPubKey"},
      {kContact, TVX_CONTACT_DEVICE_GUID, "DeviceGUID"},
      {kContact, TVX_CONTACT_PUBLIC_IP, "PublicIP"},
      {kContact, TVX_CONTACT_PORT, "Port"},
      {kContact, TVX_CONTACT_NET_MANAGER_IP, "NetManagerIP"},
      {kContact, TVX_CONTACT_NET_MANAGER_PORT, "NetManagerPort"},
      {kContact, TVX_CONTACT_LAST_VISIT, "LastVisitDateTime"},
      {kContact, TVX_CONTACT_IS_REGISTERED, "IsRegistered"},
      {kContact, TVX_CONTACT_IS_ONLINE, "IsOnline"},
      {kContact, TVX_CONTACT_PRIVATE_IP, "PrivateIP"},
      {kContact, TVX_CONTACT_DEVICE_NAME, "DeviceFriendlyName"},
      {kGroup, TVX_GROUP_USER_ID, "TUserID"},
      {kGroup, TVX_GROUP_NAME, "GroupName"},
  };
  // The comparison is by text, not by pointer, and a mismatch does not end the loop, so one run
  // reports each wrong position by its number.
  for (const Position& p : positions) EXPECT_STREQ(p.names[p.at], p.field) << p.at;
}

}  // namespace
