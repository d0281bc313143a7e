#include "db/StatementCache.h"

#include <sqlite3.h>

#include <utility>

namespace tvx {

StatementCache::~StatementCache() {
  for (Kept& k : kept_) sqlite3_finalize(k.statement);
}

sqlite3_stmt* StatementCache::Take(std::string_view sql, Plan plan) {
  // The most recent first: a call takes back what it gave last.
  for (auto k = kept_.rbegin(); k != kept_.rend(); ++k) {
    if (k->plan != plan || k->sql != sql) continue;
    sqlite3_stmt* statement = k->statement;
    kept_.erase(std::next(k).base());
    return statement;
  }
  return nullptr;
}

void StatementCache::Give(std::string sql, Plan plan, sqlite3_stmt* statement) noexcept {
  sqlite3_reset(statement);
  sqlite3_clear_bindings(statement);
  if (kept_.size() == kCapacity) {
    sqlite3_finalize(kept_.front().statement);
    kept_.erase(kept_.begin());
  }
  try {
    kept_.push_back({std::move(sql), plan, statement});
  } catch (...) {
    sqlite3_finalize(statement);  // no memory to keep it: prepared again next time
  }
}

}  // namespace tvx
