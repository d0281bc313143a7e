// A caller's item record for the tests that add items: 13 writable strings.
#pragma once

#include <array>
#include <string>
#include <vector>

namespace tvx_test {

// Holds the strings of one item and hands them out as the char* array that the exported functions
// take, so tests can also see what a call wrote back.
struct ItemRecord {
  std::array<std::string, 13> values;
  std::array<char*, 13> pointers{};
  // Call this again after assigning a value, which may move that string's buffer.
  char** get() {
    for (std::size_t k = 0; k < values.size(); ++k) pointers[k] = values[k].data();
    return pointers.data();
  }
  std::vector<std::string> row() const { return {values.begin(), values.end()}; }
};

inline ItemRecord Item(const std::string& owner, const std::string& hash,
                       const std::string& path = "/home/x/file.txt",
                       const std::string& isDir = "0") {
  return {{owner, "1", path, hash, "file.txt", isDir, "new-" + hash, "2024-01-02", "2024-01-01",
           "42", "a comment", "VGh1bWI=", "5"}};
}

}  // namespace tvx_test
