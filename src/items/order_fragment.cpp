/*
 * Rebuilds a caller's sort order as an ORDER BY clause, one comma-separated term at a time. Each
 * term is cut into words, the first is looked up among the column names and the second, if there
 * is one, must be a direction. Only spellings held in this code or the schema table are appended,
 * and the first term that fails discards the whole clause.
 */
#include "items/order_fragment.h"

#include <cstring>
#include <string_view>

#include "schema/field_names.h"

namespace tvx::items {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Folds only a to z, so the result does not depend on the locale and bytes above 0x7F must match
// exactly.
bool EqualsIgnoringCase(std::string_view word, std::string_view name) {
  if (word.size() != name.size()) return false;
  for (std::size_t k = 0; k < word.size(); ++k) {
    char a = word[k];
    char b = name[k];
    if (a >= 'a' && a <= 'z') a = static_cast<char>(a - ('a' - 'A'));
    if (b >= 'a' && b <= 'z') b = static_cast<char>(b - ('a' - 'A'));
    if (a != b) return false;
  }
  return true;
}

// The canonical spelling of a sortable column, or null.
const char* ColumnName(std::string_view word) {
  if (EqualsIgnoringCase(word, "ID")) return "ID";
  for (const char* name : schema::kItemFieldNames) {
    if (EqualsIgnoringCase(word, name)) return name;
  }
  return nullptr;
}

// Splits a term into its blank-separated words; false for more than two.
bool Words(std::string_view term, std::string_view (&words)[2], int& count) {
  count = 0;
  std::size_t k = 0;
  while (k < term.size()) {
    if (IsBlank(term[k])) {
      ++k;
      continue;
    }
    const std::size_t start = k;
    while (k < term.size() && !IsBlank(term[k])) ++k;
    // Tested once a third word has been found, so blanks after the second do no harm: "ID DESC "
    // passes, "ID DESC x" does not.
    if (count == 2) return false;
    words[count++] = term.substr(start, k - start);
  }
  return true;
}

}  // namespace

std::optional<std::string> OrderClause(const char* fragment) {
  std::string clause = "ORDER BY ";
  std::string_view rest(fragment, std::strlen(fragment));
  for (bool first = true;; first = false) {
    const std::size_t comma = rest.find(',');
    const std::string_view term = rest.substr(0, comma);
    std::string_view words[2];
    int count = 0;
    // A count of zero refuses empty terms: "", ",ID" and also "ID,", whose last comma leaves an
    // empty rest for one more round.
    if (!Words(term, words, count) || count == 0) return std::nullopt;
    const char* column = ColumnName(words[0]);
    if (column == nullptr) return std::nullopt;
    if (!first) clause.append(", ");
    clause.append(column);
    if (count == 2) {
      if (EqualsIgnoringCase(words[1], "ASC")) {
        clause.append(" ASC");
      } else if (EqualsIgnoringCase(words[1], "DESC")) {
        clause.append(" DESC");
      } else {
        return std::nullopt;
      }
    }
    if (comma == std::string_view::npos) return clause;
    rest.remove_prefix(comma + 1);
  }
}

}  // namespace tvx::items
