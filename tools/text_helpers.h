// Small text helpers the commands share.
#pragma once

#include <cctype>
#include <string>
#include <string_view>
#include <vector>

namespace tvxtool {

// ASCII letters lowercased, as the engine compares names.
inline std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// A name as an SQL identifier, whatever it holds.
inline std::string QuotedName(const std::string& name) {
  std::string q = "\"";
  for (char c : name) q += c == '"' ? std::string("\"\"") : std::string(1, c);
  return q + "\"";
}

// The first separator of the library's result text (bytes 28 to 30) in s,
// or 0: stored, it would split the rows of every listing that returns it.
inline int SeparatorIn(std::string_view s) {
  for (const unsigned char c : s) {
    if (c >= 28 && c <= 30) return c;
  }
  return 0;
}

inline std::string Join(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& p : parts) out += (out.empty() ? "" : ", ") + p;
  return out;
}

}  // namespace tvxtool
