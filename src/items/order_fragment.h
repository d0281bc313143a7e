// The sort order a caller may ask of a filtered listing. The caller's text
// never reaches the statement: it is parsed against a closed grammar and the
// ORDER BY clause is rebuilt from what was recognised.
#pragma once

#include <optional>
#include <string>

namespace tvx::items {

// Accepts one or more terms separated by commas; a term is `ID` or a column
// of the item record (any letter case), optionally followed by ASC or DESC
// (any letter case). Blanks (space and horizontal tab) may stand around
// names, keywords and commas, and one must separate a name from its keyword.
// Anything else, line breaks included, is refused.
//
// Returns "ORDER BY " with the terms in the given sequence, written with the
// columns' own names and upper-case keywords, e.g. "ORDER BY DisplayName
// DESC, ID"; nothing when the fragment is refused.
std::optional<std::string> OrderClause(const char* fragment);

}  // namespace tvx::items
