// The field-order tables: entry k of a caller's string array belongs to
// name k, and statements naming all of a table's columns use this order.
#pragma once

#include <array>

#include "tolvexstore.h"

namespace tvx::schema {

extern const std::array<const char*, TVX_GROUP_FIELDS> kGroupFieldNames;
extern const std::array<const char*, 11> kContactFieldNames;
extern const std::array<const char*, TVX_ITEM_FIELDS> kItemFieldNames;
extern const std::array<const char*, 7> kDeviceFieldNames;
// In byte order of the names, as the catalogue sorts them.
extern const std::array<const char*, 11> kSchemaTableNames;

}  // namespace tvx::schema
