// The write families under each durability setting of db/Durability.h, the
// library's and those it was chosen against, interleaved in one run so that
// the moods of the disk hit them alike. Its own program, linked with the
// core library: the settings are not exported.
#include <string>
#include <vector>

#include "db/Durability.h"
#include "families.h"
#include "generator.h"
#include "registry.h"
#include "support.h"
#include "tolvexstore.h"

namespace bench {

void RegisterDurability() {
  static const std::string dir = DataDir();
  BenchFile(dir);
  static std::vector<const tvx::Durability*> settings = {&tvx::kDurability};
  for (const tvx::Durability& d : tvx::kDurabilityAlternatives) settings.push_back(&d);
  static std::vector<std::string> paths;
  paths.reserve(settings.size());
  static long serial = 0;
  for (const tvx::Durability* d : settings) {
    paths.push_back(WorkingCopy(kFamilyItems, std::string("durability-") + d->name));
    const char* path = paths.back().c_str();
    const std::string suffix = std::string("/") + d->name;
    RegisterTimed("Durability/AddLink" + suffix, [d, path] {
      tvx::SetDurability(d);
      Record r = NewItem(dir, ++serial);
      AddLink(path, r.get());
    });
    RegisterTimed("Durability/AddContact with a device" + suffix, [d, path] {
      tvx::SetDurability(d);
      Record r = NewContact(++serial);
      AddContact(path, r.get());
    });
    RegisterTimed("Durability/AddItemToGroup" + suffix, [d, path] {
      tvx::SetDurability(d);
      std::string o = OwnerId(417);
      AddItemToGroup(o.data(), 12417, 417, path);
    });
    RegisterTimed("Durability/SetPropertyValue" + suffix, [d, path] {
      tvx::SetDurability(d);
      SetPropertyValue("bench", "a value", path);
    });
  }
}

}  // namespace bench
