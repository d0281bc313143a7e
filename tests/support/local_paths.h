// Local files and directories of the kinds AddLink tells apart, made the way
// the platform marks them.
#pragma once

#include <cstddef>
#include <string>

namespace tvx_test {

void MakeFile(const std::string& path, const std::string& content = "x");
void MakeReadOnlyFile(const std::string& path);
// Plain: writable and visible.
void MakeDirectory(const std::string& path);
// False where the platform keeps no read-only mark on a directory: Wine
// follows the Unix write bits there, which a Windows program cannot clear.
bool MakeReadOnlyDirectory(const std::string& path);
// A directory that the platform hides, below parent; returns its path.
std::string MakeHiddenDirectory(const std::string& parent, const std::string& name);
// An existing file below parent whose path is exactly length characters.
std::string FileWithPathLength(const std::string& parent, std::size_t length);

}  // namespace tvx_test
