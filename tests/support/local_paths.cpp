/*
 * Creates small files for tests and confirms they exist, including one whose path is padded to an
 * exact length.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/local_paths.h"
#include "support/store_test.h"

namespace tvx_test {

void MakeFile(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
  ASSERT_TRUE(std::filesystem::is_regular_file(path)) << path;
}

std::string FileWithPathLength(const std::string& parent, std::size_t length) {
  // Nested directories keep every component well below the name limit.
  std::string dir = parent;
  while (length - dir.size() > 100) dir += kPathSep + std::string(90, 'd');
  std::filesystem::create_directories(dir);
  // With a parent of 40 characters and a length of 260, dir grows by 91 to 131, then 222, leaving
  // one separator and a 37-character name.
  const std::size_t nameLength = length - dir.size() - 1;
  const std::string path = dir + kPathSep + std::string(nameLength, 'f');
  MakeFile(path);
  return path;
}

}  // namespace tvx_test
