// Builders for statements whose column lists come from a field-order table.
#pragma once

#include <cstddef>
#include <string>

namespace tvx::sql {

// "A, B, C"
template <typename Names>
std::string ColumnList(const Names& names, std::size_t count = static_cast<std::size_t>(-1));

// "?first, ?first+1, ..." (count placeholders)
std::string Placeholders(std::size_t count, int first = 1);

// "A = ?first, B = ?first+1, ..." for the first count names
template <typename Names>
std::string Assignments(const Names& names, std::size_t count = static_cast<std::size_t>(-1),
                        int first = 1);

// "INSERT INTO table (names...) VALUES (?1, ...)"
template <typename Names>
std::string Insert(const char* table, const Names& names) {
  return std::string("INSERT INTO ") + table + " (" + ColumnList(names) + ") VALUES (" +
         Placeholders(names.size()) + ")";
}

template <typename Names>
std::string ColumnList(const Names& names, std::size_t count) {
  std::string list;
  std::size_t k = 0;
  for (const char* name : names) {
    if (k == count) break;
    if (k++ > 0) list.append(", ");
    list.append(name);
  }
  return list;
}

template <typename Names>
std::string Assignments(const Names& names, std::size_t count, int first) {
  std::string list;
  std::size_t k = 0;
  for (const char* name : names) {
    if (k == count) break;
    if (k > 0) list.append(", ");
    list.append(name).append(" = ?").append(std::to_string(first + static_cast<int>(k)));
    ++k;
  }
  return list;
}

}  // namespace tvx::sql
