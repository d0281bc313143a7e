// A caller's contact record for the contact tests: 18 writable strings, and
// the rows a stored record should leave in Contacts and Devices.
#pragma once

#include <string>
#include <vector>

#include "support/store_test.h"

namespace tvx_test {

// Entries 0 to 7, 13, 14, 15 go to Contacts; 8, 16, 9, 10, 11, 12, 17 to
// Devices, in the column orders below.
inline const char kContactColumns[] =
    "TolvexUserID, DisplayName, TolvexContactUserID, TWSContactRecordID, EmailAddress, "
    "BlockNotification, ContactStatus, ContactPubKey, LastVisitDateTime, IsRegistered, IsOnline";
inline const char kDeviceColumns[] =
    "DeviceGUID, PrivateIP, PublicIP, Port, NetManagerIP, NetManagerPort, DeviceFriendlyName";

class ContactRecord {
 public:
  explicit ContactRecord(std::vector<std::string> values) : values_(std::move(values)) {}

  // owner, contact user id and GUID as given; the other entries carry tag.
  static ContactRecord Make(const std::string& owner, const std::string& user,
                            const std::string& guid, const std::string& tag = "1") {
    return ContactRecord({owner, "Name " + tag, user, "tws-" + tag, user + "@example.org", "0",
                          "status " + tag, "key-" + tag, guid, "203.0.113." + tag, "40" + tag,
                          "198.51.100." + tag, "50" + tag, "2024-01-0" + tag, "1", "0",
                          "10.0.0." + tag, "laptop " + tag});
  }

  // Valid until the record is changed; the export may lowercase entries.
  char** get() {
    pointers_.clear();
    for (std::string& v : values_) pointers_.push_back(v.data());
    return pointers_.data();
  }
  const std::string& operator[](std::size_t k) const { return values_[k]; }
  std::string& operator[](std::size_t k) { return values_[k]; }

  std::vector<std::string> ContactRow() const {
    std::vector<std::string> row;
    for (int k : {0, 1, 2, 3, 4, 5, 6, 7, 13, 14, 15}) row.push_back(values_[k]);
    return row;
  }
  std::vector<std::string> DeviceRow() const {
    std::vector<std::string> row;
    for (int k : {8, 16, 9, 10, 11, 12, 17}) row.push_back(values_[k]);
    return row;
  }

 private:
  std::vector<std::string> values_;
  std::vector<char*> pointers_;
};

// Contacts, Devices and Contact_Devices as the tests compare them.
inline Rows StoredContacts(const std::string& db) {
  return Select(db, std::string("SELECT ") + kContactColumns + " FROM Contacts ORDER BY ContactID");
}
inline Rows StoredDevices(const std::string& db) {
  return Select(db, std::string("SELECT ") + kDeviceColumns + " FROM Devices ORDER BY DeviceID");
}
inline Rows StoredLinks(const std::string& db) {
  return Select(db, "SELECT FK_DeviceID, FK_ContactID FROM Contact_Devices ORDER BY ID");
}

class ContactsTest : public StoreTest {
 protected:
  std::string missing() { return Path("missing/x.db"); }
  // The reference schema, then the given changes (a table dropped, or
  // dropped and made again with a constraint).
  std::string Variant(const std::string& name, const std::string& sql) {
    const std::string db = NewDatabase(name);
    tvx_test::Exec(db, sql);
    return db;
  }
};

// Column lists of the reference tables, for variants that add a constraint.
const std::string kDevicesTable =
    "CREATE TABLE Devices (DeviceID INTEGER PRIMARY KEY, DeviceGUID TEXT, PrivateIP TEXT, "
    "PublicIP TEXT, Port TEXT, NetManagerIP TEXT, NetManagerPort TEXT, DeviceFriendlyName TEXT";
const std::string kContactsTable =
    "CREATE TABLE Contacts (ContactID INTEGER PRIMARY KEY, TolvexUserID TEXT, DisplayName TEXT, "
    "TolvexContactUserID TEXT, TWSContactRecordID TEXT, EmailAddress TEXT, "
    "BlockNotification TEXT, ContactStatus TEXT, ContactPubKey TEXT, LastVisitDateTime TEXT, "
    "IsRegistered TEXT, IsOnline TEXT";
const std::string kLinksTable =
    "CREATE TABLE Contact_Devices (ID INTEGER PRIMARY KEY, FK_DeviceID INTEGER, "
    "FK_ContactID INTEGER";

}  // namespace tvx_test
