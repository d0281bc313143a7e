/*
 * Writes the top-level object by hand, a key a line, and leaves the values to the library's
 * compact dump.
 */
#include "json_text.h"

#include <string>

namespace tvxtool {

void WriteJson(const nlohmann::ordered_json& document, std::initializer_list<const char*> lineKeys,
               std::ostream& out) {
  auto dump = [](const nlohmann::ordered_json& v) {
    return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  };
  out << "{";
  bool first = true;
  for (const auto& [key, value] : document.items()) {
    out << (first ? "\n  " : ",\n  ") << dump(key) << ": ";
    first = false;
    bool byLine = false;
    for (const char* k : lineKeys) byLine = byLine || key == k;
    // An empty list, or a listed key whose value is no array, is printed on the key's own line
    // like any other value.
    if (byLine && value.is_array() && !value.empty()) {
      for (std::size_t r = 0; r < value.size(); ++r) {
        out << (r == 0 ? "[\n    " : ",\n    ") << dump(value[r]);
      }
      out << "\n  ]";
    } else {
      out << dump(value);
    }
  }
  out << "\n}\n";
}

}  // namespace tvxtool
