// The sort order a caller may hand to the filtered listing. An independent
// recogniser of the same grammar must agree with the validator on every
// input; what is accepted is rebuilt only from known column names and
// keywords, compiles on a real Items table, and is accepted again as is.
#include <sqlite3.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "items/order_fragment.h"
#include "schema/field_names.h"

namespace {

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

bool SameIgnoringCase(const std::string& a, const char* b) {
  if (a.size() != std::strlen(b)) return false;
  for (std::size_t k = 0; k < a.size(); ++k) {
    if (Upper(a[k]) != Upper(b[k])) return false;
  }
  return true;
}

bool IsColumn(const std::string& word) {
  if (SameIgnoringCase(word, "ID")) return true;
  for (const char* name : tvx::schema::kItemFieldNames) {
    if (SameIgnoringCase(word, name)) return true;
  }
  return false;
}

// terms := term (',' term)*; term := blank* column (blank+ (ASC|DESC))? blank*
bool Accepts(const std::string& text) {
  std::size_t k = 0;
  auto blanks = [&] {
    std::size_t n = 0;
    while (k < text.size() && (text[k] == ' ' || text[k] == '\t')) ++k, ++n;
    return n;
  };
  auto word = [&] {
    std::string w;
    while (k < text.size() && text[k] != ' ' && text[k] != '\t' && text[k] != ',') w += text[k++];
    return w;
  };
  for (;;) {
    blanks();
    if (!IsColumn(word())) return false;
    const std::size_t gap = blanks();
    if (k < text.size() && text[k] != ',') {
      if (gap == 0) return false;
      const std::string keyword = word();
      if (!SameIgnoringCase(keyword, "ASC") && !SameIgnoringCase(keyword, "DESC")) return false;
      blanks();
    }
    if (k == text.size()) return true;
    if (text[k] != ',') return false;
    ++k;
  }
}

// "ORDER BY " then canonical terms joined by ", ".
bool Canonical(const std::string& clause) {
  const std::string head = "ORDER BY ";
  if (clause.compare(0, head.size(), head) != 0) return false;
  std::size_t k = head.size();
  for (;;) {
    bool found = false;
    std::vector<const char*> names = {"ID"};
    for (const char* n : tvx::schema::kItemFieldNames) names.push_back(n);
    for (const char* n : names) {
      const std::size_t len = std::strlen(n);
      if (clause.compare(k, len, n) == 0 &&
          (k + len == clause.size() || clause[k + len] == ' ' || clause[k + len] == ',')) {
        k += len;
        found = true;
        break;
      }
    }
    if (!found) return false;
    for (const char* keyword : {" ASC", " DESC"}) {
      const std::size_t len = std::strlen(keyword);
      if (clause.compare(k, len, keyword) == 0 &&
          (k + len == clause.size() || clause[k + len] == ',')) {
        k += len;
        break;
      }
    }
    if (k == clause.size()) return true;
    if (clause.compare(k, 2, ", ") != 0) return false;
    k += 2;
  }
}

sqlite3* ItemsTable() {
  static sqlite3* db = [] {
    sqlite3* h = nullptr;
    sqlite3_open(":memory:", &h);
    std::string sql = "CREATE TABLE Items (ID INTEGER PRIMARY KEY";
    for (const char* n : tvx::schema::kItemFieldNames) sql += std::string(", ") + n + " TEXT";
    sql += ")";
    if (sqlite3_exec(h, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
    return h;
  }();
  return db;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Callers pass zero-terminated text: the fragment ends at a zero byte.
  const std::string fragment(reinterpret_cast<const char*>(data),
                             strnlen(reinterpret_cast<const char*>(data), size));
  const auto clause = tvx::items::OrderClause(fragment.c_str());
  if (clause.has_value() != Accepts(fragment)) std::abort();
  if (!clause) return 0;
  if (!Canonical(*clause)) std::abort();
  sqlite3_stmt* st = nullptr;
  const std::string sql = "SELECT ID FROM Items " + *clause;
  if (sqlite3_prepare_v2(ItemsTable(), sql.c_str(), -1, &st, nullptr) != SQLITE_OK) std::abort();
  sqlite3_finalize(st);
  const auto again = tvx::items::OrderClause(clause->c_str() + 9);
  if (!again || *again != *clause) std::abort();
  return 0;
}
