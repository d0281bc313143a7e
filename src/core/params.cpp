/*
 * Passes typed parameters to the statement's bind calls, numbers going either as int or as decimal
 * text.
 */
#include "core/params.h"

#include <cstdio>

#include "db/CSqlStatement.h"

namespace tvx {

bool Param::BindTo(CSqlStatement& statement, int position) const {
  switch (kind_) {
    case Kind::kText:
    case Kind::kPattern:
      return statement.BindText(position, text_);
    case Kind::kIdText: {
      char digits[16];
      // The longest int, -2147483648, takes 12 bytes with its zero.
      std::snprintf(digits, sizeof digits, "%d", value_);
      return statement.BindText(position, digits);
    }
    case Kind::kInt:
      return statement.BindInt(position, value_);
  }
  return false;
}

bool BindParams(CSqlStatement& statement, const ParamList& params) {
  bool ok = true;
  for (std::size_t k = 0; k < params.size(); ++k) {
    // Positions count from 0, so ?1 is position 0. BindTo stands first so that a refusal does not
    // skip later binds.
    ok = params[k].BindTo(statement, static_cast<int>(k)) && ok;
  }
  return ok;
}

}  // namespace tvx
