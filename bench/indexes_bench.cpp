// What the reference indexes are worth, and whether `tolvexstore upgrade`
// brings them back: the lookups of the scale runs on the file of 100 000
// items over 1 000 owners as generated (reference), the same file with every
// index dropped (the file of an earlier client: same tables, same rows), and
// that file after the tool's upgrade. Named Indexes/<call>/<file>.
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

#include "families.h"
#include "generator.h"
#include "registry.h"
#include "support.h"

namespace bench {
namespace {

constexpr int kItems = 100000;

struct IndexFiles {
  std::string reference, dropped, upgraded;
  std::string referenceWrites, droppedWrites, upgradedWrites;
};

std::string Copy(const std::string& from, const std::string& name) {
  const std::string to = DataDir() + "/work-" + name + ".db";
  RemoveDatabase(to);
  CopyFileOrDie(from, to);
  return to;
}

[[noreturn]] void Fail(const std::string& what) {
  std::cerr << "bench: " << what << "\n";
  std::exit(2);
}

// The scale file without its indexes, vacuumed as a file that never had
// them; cached beside the scale file it is made from.
std::string DroppedFile(const std::string& reference) {
  const std::string path =
      DataDir() + "/dropped-" + std::filesystem::path(reference).filename().string();
  if (std::filesystem::exists(path)) return path;
  for (const auto& entry : std::filesystem::directory_iterator(DataDir())) {
    if (entry.path().filename().string().rfind("dropped-", 0) == 0) {
      std::filesystem::remove(entry.path());
    }
  }
  const std::string building = path + ".building";
  RemoveDatabase(building);
  CopyFileOrDie(reference, building);
  sqlite3* db = nullptr;
  sqlite3_open(building.c_str(), &db);
  sqlite3_stmt* st = nullptr;
  std::string drops;
  if (sqlite3_prepare_v2(db,
                         "SELECT group_concat('DROP INDEX \"' || name || '\"', ';')"
                         " FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL",
                         -1, &st, nullptr) == SQLITE_OK &&
      sqlite3_step(st) == SQLITE_ROW && sqlite3_column_text(st, 0) != nullptr) {
    drops = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
  }
  sqlite3_finalize(st);
  if (drops.empty()) Fail("the scale file " + reference + " has no index to drop");
  ExecOrDie(db, drops + "; VACUUM");
  sqlite3_close(db);
  std::filesystem::rename(building, path);
  return path;
}

// Runs the tool's upgrade on path, as a user runs it, and reports what it
// printed; the backup it makes beside the file is of no further use.
void Upgrade(const std::string& path) {
  const std::string command =
      std::string("'") + TVX_TOOL_PATH + "' upgrade --no-progress '" + path + "' 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) Fail("cannot run " + command);
  std::string output;
  char chunk[4096];
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) output.append(chunk, n);
  const int status = ::pclose(pipe);
  Report() << "tolvexstore upgrade on the file without indexes:\n" << output;
  if (status != 0) Fail("the upgrade failed (status " + std::to_string(status) + ")");
  const std::string backups = std::filesystem::path(path).filename().string() + ".bak-";
  for (const auto& entry : std::filesystem::directory_iterator(DataDir())) {
    if (entry.path().filename().string().rfind(backups, 0) == 0) {
      std::filesystem::remove(entry.path());
    }
  }
}

IndexFiles& Files() {
  static IndexFiles files;
  if (files.reference.empty()) {
    files.reference = ScaleDatabase(kItems);
    files.dropped = DroppedFile(files.reference);
    files.upgraded = Copy(files.dropped, "indexes-upgraded");
    Upgrade(files.upgraded);
    files.referenceWrites = Copy(files.reference, "indexes-reference-writes");
    files.droppedWrites = Copy(files.dropped, "indexes-dropped-writes");
    files.upgradedWrites = Copy(files.upgraded, "indexes-upgraded-writes");
  }
  return files;
}

}  // namespace

void RegisterIndexes() {
  struct Variant {
    const char* name;
    std::string IndexFiles::*reads;
    std::string IndexFiles::*writes;
  };
  const Variant variants[] = {
      {"reference", &IndexFiles::reference, &IndexFiles::referenceWrites},
      {"dropped", &IndexFiles::dropped, &IndexFiles::droppedWrites},
      {"upgraded", &IndexFiles::upgraded, &IndexFiles::upgradedWrites},
  };
  for (const Variant& v : variants) {
    RegisterLookups(
        "Indexes/", std::string("/") + v.name, kItems,
        [reads = v.reads]() -> const std::string& { return Files().*reads; },
        [writes = v.writes]() -> const std::string& { return Files().*writes; });
  }
}

void PrepareIndexes() {
  BenchFile(DataDir());
  Files();
}

}  // namespace bench
