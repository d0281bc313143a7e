// The same calls on files of 1 thousand to 1 million items. Every call asks
// for another key, spread over the file, so no run stays on a few pages.
#include <map>
#include <string>
#include <vector>

#include "baseline.h"
#include "families.h"
#include "generator.h"
#include "registry.h"
#include "support.h"
#include "tolvexstore.h"

namespace bench {
namespace {

constexpr int kSizes[] = {1000, 10000, 100000, 1000000};

struct ScaleFiles {
  std::string reads;
  std::string writes;  // a copy, so that the cached file stays as generated
};

const ScaleFiles& Files(int items) {
  static std::map<int, ScaleFiles> files;
  auto it = files.find(items);
  if (it == files.end()) {
    it = files
             .emplace(items, ScaleFiles{ScaleDatabase(items),
                                        WorkingCopy(items, "scale-" + std::to_string(items))})
             .first;
  }
  return it->second;
}

// The k-th item of a file of n items that has a hash.
int HashedItem(long k, int n) {
  int i = Spread(static_cast<int>(k % n), n);
  return i % 50 == 49 ? i - 1 : i;
}

struct Keys {
  std::string owner, hash, user, guid;
  int id = 0;
};

Keys KeysFor(long k, int items) {
  const Shape shape = ShapeFor(items);
  const int i = HashedItem(k, items);
  const int c = Spread(static_cast<int>(k % shape.contacts), shape.contacts);
  return {OwnerId(i % kOwners), ItemHash(i), ContactUserId(c), DeviceGuid(c), i + 1};
}

void RegisterSize(int items) {
  const std::string n = "/" + std::to_string(items);
  static long serial = 0;
  static std::vector<char> out(TVX_OUTPUT_LIMIT);
  RegisterTimed("Scale/floor" + n, [items] { baseline::Floor(Files(items).reads.c_str()); });
  RegisterTimed("Scale/ItemFromHash (hash)" + n, [items] {
    Keys key = KeysFor(++serial, items);
    ItemFromHash(out.data(), key.hash.c_str(), Files(items).reads.c_str(), key.owner.data(), 0);
  });
  RegisterTimed("Scale/WhatIs (hash)" + n, [items] {
    Keys key = KeysFor(++serial, items);
    WhatIs(key.hash.c_str(), Files(items).reads.c_str());
  });
  RegisterTimed("Scale/ItemFromRecordID (id)" + n, [items] {
    Keys key = KeysFor(++serial, items);
    ItemFromRecordID(out.data(), key.id, Files(items).reads.c_str(), 0);
  });
  RegisterTimed("Scale/GetSingleContactUser (GUID)" + n, [items] {
    Keys key = KeysFor(++serial, items);
    GetSingleContactUser(out.data(), key.owner.data(), key.user.data(), key.guid.c_str(),
                         Files(items).reads.c_str(), 0);
  });
  RegisterTimed("Scale/GetSingleContactUser (name)" + n, [items] {
    Keys key = KeysFor(++serial, items);
    GetSingleContactUser(out.data(), key.owner.data(), key.user.data(), "(null)",
                         Files(items).reads.c_str(), 0);
  });
  RegisterTimed("Scale/IsGroupNameAvailable (name)" + n, [items] {
    Keys key = KeysFor(++serial, items);
    IsGroupNameAvailable(key.owner.c_str(), "group000417", Files(items).reads.c_str());
  });
  RegisterTimed("Scale/GetListForContact page 1 of 20" + n, [items] {
    Keys key = KeysFor(++serial, items);
    char contact[] = "contact";
    GetListForContact(out.data(), "root", key.owner.data(), contact, "", 1, 20,
                      Files(items).reads.c_str(), 0);
  });
  RegisterTimed("Scale/AddLink" + n, [items] {
    Record r = NewItem(DataDir(), ++serial);
    AddLink(Files(items).writes.c_str(), r.get());
  });
  RegisterTimed("Scale/AddContact with a device" + n, [items] {
    Record r = NewContact(++serial);
    AddContact(Files(items).writes.c_str(), r.get());
  });
  RegisterTimed("Scale/AddItemToGroup" + n, [items] {
    Keys key = KeysFor(++serial, items);
    AddItemToGroup(key.owner.data(), key.id, 1 + key.id % ShapeFor(items).groups,
                   Files(items).writes.c_str());
  });
}

}  // namespace

void RegisterScale() {
  for (int items : kSizes) RegisterSize(items);
}

void PrepareScale() {
  BenchFile(DataDir());
  for (int items : kSizes) Files(items);
}

}  // namespace bench
