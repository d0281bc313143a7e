/*
 * Builds the test entries with POSIX means: mode bits mark read-only, and a leading dot in the
 * name marks hidden.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/local_paths.h"

namespace tvx_test {

void MakeReadOnlyFile(const std::string& path) {
  MakeFile(path);
  ASSERT_EQ(::chmod(path.c_str(), 0400), 0) << path;
}

void MakeDirectory(const std::string& path) { ASSERT_EQ(::mkdir(path.c_str(), 0755), 0) << path; }

// The owner-write bit decides, also for root, who could write regardless.
bool MakeReadOnlyDirectory(const std::string& path) {
  EXPECT_EQ(::mkdir(path.c_str(), 0500), 0) << path;
  // The umask filters the mode given to mkdir but not the one given to chmod, so this sets the
  // exact bits.
  EXPECT_EQ(::chmod(path.c_str(), 0500), 0) << path;
  return true;
}

std::string MakeHiddenDirectory(const std::string& parent, const std::string& name) {
  const std::string path = parent + "/." + name;
  MakeDirectory(path);
  return path;
}

}  // namespace tvx_test
