#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "support/local_paths.h"

namespace tvx_test {

void MakeFile(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
  ASSERT_TRUE(std::filesystem::is_regular_file(path)) << path;
}

void MakeDirectory(const std::string& path) { ASSERT_EQ(::mkdir(path.c_str(), 0755), 0) << path; }

// The owner-write bit decides, also for root, who could write regardless.
void MakeReadOnlyDirectory(const std::string& path) {
  ASSERT_EQ(::mkdir(path.c_str(), 0500), 0) << path;
  ASSERT_EQ(::chmod(path.c_str(), 0500), 0) << path;
}

std::string MakeHiddenDirectory(const std::string& parent, const std::string& name) {
  const std::string path = parent + "/." + name;
  MakeDirectory(path);
  return path;
}

std::string FileWithPathLength(const std::string& parent, std::size_t length) {
  // Nested directories keep every component well below the name limit.
  std::string dir = parent;
  while (length - dir.size() > 100) dir += "/" + std::string(90, 'd');
  std::filesystem::create_directories(dir);
  const std::size_t nameLength = length - dir.size() - 1;
  const std::string path = dir + "/" + std::string(nameLength, 'f');
  MakeFile(path);
  return path;
}

}  // namespace tvx_test
