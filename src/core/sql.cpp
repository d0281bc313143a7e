/*
 * Builds numbered SQL parameter lists: count 3 with first 2 gives "?2, ?3, ?4", count 0 an empty
 * string.
 */
#include "core/sql.h"

namespace tvx::sql {

std::string Placeholders(std::size_t count, int first) {
  std::string list;
  for (std::size_t k = 0; k < count; ++k) {
    if (k > 0) list.append(", ");
    list.append("?").append(std::to_string(first + static_cast<int>(k)));
  }
  return list;
}

}  // namespace tvx::sql
