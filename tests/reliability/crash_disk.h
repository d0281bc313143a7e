// Crash mode of the fault-injecting file system: a simulated power loss.
//
// While it records a database, the shim keeps, beside the files the process
// sees, what the disk holds for good, and at a chosen write or sync the
// difference is lost. The disk is modelled as a journaling file system on a
// drive that honours fsync:
// - File data is durable once a sync of that file, through any handle, has
//   returned. The writes and truncations since then are pending. When the
//   power goes, each pending truncation is done or not, and each pending
//   write is whole, absent or torn: a torn write reached the disk in some of
//   its 512-byte sectors, each of them whole or, when the power went while
//   it was written, a prefix of its new bytes (sectors are written in
//   order, not at once). Where a file grew, the bytes that had not arrived
//   yet are garbage.
// - A name is durable once the directory has been synced. Until then the
//   creations and deletions are pending, and they survive in order: any
//   first few of them. The directory is synced where the engine asks for
//   it: at the first sync of a rollback journal or WAL that it opened to
//   create, and when it deletes a file with the directory sync flag.
// - A file deleted while open keeps its data for its handles only.
// - The shared-memory index is not data: the next opener rebuilds it.
// Once the power has gone the disk answers nothing: every open, read,
// write, sync, truncation and deletion fails, so the rest of the call never
// reaches the files.
// The model alone says what a sync kept: the real files of a recording are
// never flushed, which only costs time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tvx_test::faults::crash {

// What became of the writes and directory changes that no sync covered.
enum class Unsynced {
  kLost,     // none reached the disk
  kWritten,  // all did, as when only the process dies
  kRandom,   // any of them, some torn, from the seeded generator
};

// A disk that breaks its promises, for showing that the checks notice.
struct Lies {
  bool ignoresSyncs = false;  // nothing ever becomes durable
  int forgetsWrite = 0;       // this write (counting from 1) never does
};

enum class Event { kWrite, kSync, kDirectorySync };
enum class Role { kDatabase, kJournal, kWal };

// A crash point: a write or sync the call made.
struct Step {
  Event event;
  Role file;
  std::int64_t offset = 0;  // writes only
  int amount = 0;
};
std::string Describe(const Step& step);

// Starts recording the database at dbPath, its rollback journal and its WAL;
// what they hold now is on the disk for good. Installs the shim.
void Record(const std::string& dbPath, Lies lies = {});
// The power goes at the n-th write or sync from now (counting from 1),
// while it is in flight.
void ArmAt(int n);
// The writes and syncs since Record, in order.
std::vector<Step> Steps();
bool Crashed();
// The power goes now, when it has not gone yet.
void CrashNow();

// What a crash left on the disk.
struct Image {
  bool journal = false;  // a rollback journal whose first byte is not zero
  bool wal = false;      // a WAL of more than its header
};

// Ends recording. After a crash the files are replaced by what the disk
// kept; without one they stay as they are.
Image Finish(Unsynced how, std::uint64_t seed);

// Called by the shim.
namespace hooks {

struct File;  // a handle on a recorded file

// Each answers false when the power has gone: the operation then fails
// without reaching the file.
bool Up();
// After a successful open; nullptr for a file that is not recorded.
File* Opened(const char* name, int flags);
void Closed(File* f);
bool Write(File* f, const void* data, int amount, std::int64_t offset);
bool Truncate(File* f, std::int64_t size);
bool Syncing(File* f);
void Synced(File* f);
bool Deleting(const char* name, bool syncDirectory);
// Whether the name is one of the recorded files: their syncs are the
// model's, the real disk need not flush them.
bool Recording(const char* name);
void Deleted(const char* name, bool syncDirectory);

}  // namespace hooks

}  // namespace tvx_test::faults::crash
