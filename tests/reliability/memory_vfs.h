// A file system in memory for the engine. Installed as the default, it
// serves every connection of the process, the library's own included, so a
// caller that names a path still gets a real database file parsed by the
// engine, without a single disk write or sync. Between the connections of
// the process, file locks and the WAL index behave as on the disk; a file
// is created only in a directory that exists on the disk. Paths are
// resolved against the working directory, as the disk's are.
#pragma once

#include <optional>
#include <string>

namespace tvx_test::memfs {

// Makes the memory the engine's default file system; later calls do nothing
// while it is installed.
void Install();
// Gives the default back to the file system that had it before.
void Uninstall();

// Drops every file. Connections still open keep the files they hold, as an
// unlinked file on the disk stays readable through its open descriptors.
void Clear();
// Creates or replaces a file with the given bytes.
void Put(const std::string& path, std::string bytes);
// The bytes of a file, or nothing when there is none.
std::optional<std::string> Get(const std::string& path);
bool Exists(const std::string& path);
// Whether the file holds exactly these bytes.
bool Holds(const std::string& path, const std::string& bytes);

}  // namespace tvx_test::memfs
