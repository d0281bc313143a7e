// The same calls on files of 1 thousand to 1 million items. Every call asks
// for another key, spread over the file, so no run stays on a few pages.
#include <functional>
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

// Each ten times the one before, so a call that reads the whole file would grow about a
// thousandfold from first to last.
constexpr int kSizes[] = {1000, 10000, 100000, 1000000};

struct ScaleFiles {
  std::string reads;
  std::string writes;  // a copy, so that the cached file stays as generated
};

const ScaleFiles& Files(int items) {
  static std::map<int, ScaleFiles> files;
  // The files are made the first time a size is asked for and then kept. References handed out
  // stay valid, as a map does not move its entries when others are added.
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
  // The remainder keeps the argument within the file however high the serial number climbs.
  int i = Spread(static_cast<int>(k % n), n);
  // Indexes 49, 99, 149 and so on have no hash and give way to the item before: 99 becomes 98.
  return i % 50 == 49 ? i - 1 : i;
}

struct Keys {
  std::string owner, hash, user, guid;
  int id = 0;
};

// Owner, hash and id describe one item: index 12345 has owner 345 and id 12346. User and GUID
// share one contact index, since contact and device are made in pairs.
Keys KeysFor(long k, int items) {
  const Shape shape = ShapeFor(items);
  const int i = HashedItem(k, items);
  const int c = Spread(static_cast<int>(k % shape.contacts), shape.contacts);
  return {OwnerId(i % kOwners), ItemHash(i), ContactUserId(c), DeviceGuid(c), i + 1};
}

}  // namespace

void RegisterLookups(const std::string& prefix, const std::string& suffix, int items,
                     const std::function<const std::string&()>& reads,
                     const std::function<const std::string&()>& writes) {
  // One counter for all calls and all files, so successive calls move on to further keys and each
  // written record gets a new number.
  static long serial = 0;
  // Shared by all the lookups: the text is overwritten by the next call and no allocation is
  // timed.
  static std::vector<char> out(TVX_OUTPUT_LIMIT);
  RegisterTimed(prefix + "floor" + suffix, [reads] { baseline::Floor(reads().c_str()); });
  RegisterTimed(prefix + "ItemFromHash (hash)" + suffix, [items, reads] {
    // Making the keys is inside the timed call and adds the same small cost at every size. Keys is
    // not const, because some exports take a pointer to non-const.
    Keys key = KeysFor(++serial, items);
    ItemFromHash(out.data(), key.hash.c_str(), reads().c_str(), key.owner.data(), 0);
  });
  RegisterTimed(prefix + "WhatIs (hash)" + suffix, [items, reads] {
    Keys key = KeysFor(++serial, items);
    WhatIs(key.hash.c_str(), reads().c_str());
  });
  RegisterTimed(prefix + "ItemFromRecordID (id)" + suffix, [items, reads] {
    Keys key = KeysFor(++serial, items);
    ItemFromRecordID(out.data(), key.id, reads().c_str(), 0);
  });
  RegisterTimed(prefix + "GetSingleContactUser (GUID)" + suffix, [items, reads] {
    Keys key = KeysFor(++serial, items);
    GetSingleContactUser(out.data(), key.owner.data(), key.user.data(), key.guid.c_str(),
                         reads().c_str(), 0);
  });
  RegisterTimed(prefix + "GetSingleContactUser (name)" + suffix, [items, reads] {
    Keys key = KeysFor(++serial, items);
    // The text "(null)" in place of a GUID makes this the lookup by name.
    GetSingleContactUser(out.data(), key.owner.data(), key.user.data(), "(null)", reads().c_str(),
                         0);
  });
  RegisterTimed(prefix + "IsGroupNameAvailable (name)" + suffix, [items, reads] {
    Keys key = KeysFor(++serial, items);
    // The group name is fixed; only the owner changes from call to call.
    IsGroupNameAvailable(key.owner.c_str(), "group000417", reads().c_str());
  });
  RegisterTimed(prefix + "GetListForContact page 1 of 20" + suffix, [items, reads] {
    Keys key = KeysFor(++serial, items);
    char contact[] = "contact";
    GetListForContact(out.data(), "root", key.owner.data(), contact, "", 1, 20, reads().c_str(), 0);
  });
  RegisterTimed(prefix + "AddLink" + suffix, [writes] {
    // A new record each time, so the copy grows while the writes are timed.
    Record r = NewItem(DataDir(), ++serial);
    AddLink(writes().c_str(), r.get());
  });
  RegisterTimed(prefix + "AddContact with a device" + suffix, [writes] {
    Record r = NewContact(++serial);
    AddContact(writes().c_str(), r.get());
  });
  RegisterTimed(prefix + "AddItemToGroup" + suffix, [items, writes] {
    Keys key = KeysFor(++serial, items);
    // Group ids run from 1 to the number of groups: with 100 groups, item 250 goes to group 51.
    AddItemToGroup(key.owner.data(), key.id, 1 + key.id % ShapeFor(items).groups, writes().c_str());
  });
}

void RegisterScale() {
  for (int items : kSizes) {
    // The lambdas hold only the number of items, so registering creates no file and a filtered run
    // need not pay for one.
    RegisterLookups(
        "Scale/", "/" + std::to_string(items), items,
        [items]() -> const std::string& { return Files(items).reads; },
        [items]() -> const std::string& { return Files(items).writes; });
  }
}

void PrepareScale() {
  BenchFile(DataDir());
  // Called for its effect: the result stays in the static map, where the timed calls find it.
  for (int items : kSizes) Files(items);
}

}  // namespace bench
