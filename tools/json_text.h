// JSON as the tool prints it: one document with a key a line, and the
// entries of the lists named one a line, so that a person can read it and
// a script can parse it.
#pragma once

#include <initializer_list>
#include <ostream>

#include <nlohmann/json.hpp>

namespace tvxtool {

// Stored values need not be UTF-8: a stray byte is replaced and never ends
// the output.
void WriteJson(const nlohmann::ordered_json& document, std::initializer_list<const char*> lineKeys,
               std::ostream& out);

}  // namespace tvxtool
