// The prepared statements that a connection outliving one call keeps for the
// next: each text prepared once. Belongs to its connection's thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "db/CSqlStatement.h"

struct sqlite3_stmt;

namespace tvx {

class StatementCache {
 public:
  // Enough for every text a session's calls prepare over and over; texts
  // built from arguments (a page's LIMIT, an order fragment) push the least
  // recently used out.
  static constexpr std::size_t kCapacity = 64;

  StatementCache() = default;
  ~StatementCache();  // finalizes what it keeps, silently
  StatementCache(const StatementCache&) = delete;
  StatementCache& operator=(const StatementCache&) = delete;

  // A kept statement of that text and plan, now the caller's, or nullptr.
  // A statement in use is never kept, so two uses of one text at once get
  // two statements.
  sqlite3_stmt* Take(std::string_view sql, Plan plan);

  // Takes a statement back: reset, its bindings cleared, so that it holds
  // no lock and no caller's value.
  void Give(std::string sql, Plan plan, sqlite3_stmt* statement) noexcept;

 private:
  struct Kept {
    std::string sql;
    Plan plan;
    sqlite3_stmt* statement;
  };
  std::vector<Kept> kept_;  // least recently given first
};

}  // namespace tvx
