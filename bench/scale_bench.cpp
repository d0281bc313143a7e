// The same calls on files of 1 thousand to 1 million items.
#include <string>

#include "generator.h"
#include "registry.h"
#include "support.h"

namespace bench {

void RegisterScale() {}

}  // namespace bench
