/*
 * Builds the test entries with Windows file attributes, adding each mark to those the entry
 * already has and reading it back to see whether it took.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include "support/local_paths.h"

namespace tvx_test {
namespace {
// Whether the attribute shows afterwards.
bool AddAttribute(const std::string& path, DWORD attribute) {
  const DWORD current = ::GetFileAttributesA(path.c_str());
  EXPECT_NE(current, INVALID_FILE_ATTRIBUTES) << path;
  EXPECT_TRUE(::SetFileAttributesA(path.c_str(), current | attribute)) << path;
  // Read again because a successful set does not prove the mark was kept. MakeReadOnlyDirectory
  // passes this answer on; the other callers fail the test on false.
  const DWORD now = ::GetFileAttributesA(path.c_str());
  // INVALID_FILE_ATTRIBUTES has all bits set, so a failed read would otherwise pass the bit test.
  return now != INVALID_FILE_ATTRIBUTES && (now & attribute) != 0;
}
}  // namespace

void MakeReadOnlyFile(const std::string& path) {
  MakeFile(path);
  ASSERT_TRUE(AddAttribute(path, FILE_ATTRIBUTE_READONLY)) << path;
}

void MakeDirectory(const std::string& path) {
  ASSERT_TRUE(::CreateDirectoryA(path.c_str(), nullptr)) << path;
}

bool MakeReadOnlyDirectory(const std::string& path) {
  EXPECT_TRUE(::CreateDirectoryA(path.c_str(), nullptr)) << path;
  return AddAttribute(path, FILE_ATTRIBUTE_READONLY);
}

// No leading dot: on Windows only the attribute hides.
std::string MakeHiddenDirectory(const std::string& parent, const std::string& name) {
  const std::string path = parent + "\\" + name;
  MakeDirectory(path);
  EXPECT_TRUE(AddAttribute(path, FILE_ATTRIBUTE_HIDDEN)) << path;
  return path;
}

}  // namespace tvx_test
