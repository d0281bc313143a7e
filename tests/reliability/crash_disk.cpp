/*
 * Simulates a power cut beneath an SQLite database, its journal and its WAL. Record loads the
 * existing files as durable contents; the hooks then queue writes, truncations and name changes,
 * which syncs make durable. The cut comes at the step given to ArmAt, or at CrashNow, and from
 * then on the hooks refuse further work. Finish rewrites the real files as the disk could have
 * held them and resets the state. Everything lives in g_disk under g_mutex, while two atomic flags
 * let hooks answer before locking.
 */
#include "reliability/crash_disk.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>

#include "reliability/fault_vfs.h"
#include "support/store_test.h"

namespace tvx_test::faults::crash {
namespace {

constexpr std::int64_t kSector = 512;
constexpr std::size_t kWalHeader = 32;

struct Pending {
  bool truncate = false;
  std::int64_t offset = 0;  // the new size, for a truncation
  std::string data;
  // The write still counts as a step, but Synced and Contents both skip it, so it is lost even
  // after a successful sync.
  bool forgotten = false;
};

// One file's contents, wherever its names point.
struct Node {
  std::string durable;
  std::vector<Pending> pending;  // since the last sync, in order
};
using NodePtr = std::shared_ptr<Node>;

struct NameChange {
  std::string name;
  NodePtr node;  // null: the name was deleted
};

struct Disk {
  // Grows with each Record and survives the resets, so a handle opened in an earlier recording is
  // recognised and ignored.
  std::uint64_t generation = 0;
  std::string names[3];  // by Role
  Lies lies;
  // Both maps share nodes. After a delete and re-creation, this one holds the new node while kept
  // holds the old one until the names are synced.
  std::map<std::string, NodePtr> seen;  // the names as the process sees them
  std::map<std::string, NodePtr> kept;  // as the directory holds them for good
  std::vector<NameChange> unsyncedNames;
  std::vector<Step> steps;
  // Counted from 1, so 0 never fires.
  int armedAt = 0;
  bool crashed = false;
};

std::mutex g_mutex;
std::atomic<bool> g_recording{false};
std::atomic<bool> g_down{false};
Disk g_disk;

// Compares whole paths exactly and reads g_disk, so the caller must hold g_mutex.
std::optional<Role> RoleOf(const char* name) {
  if (name == nullptr) return std::nullopt;
  for (int r = 0; r < 3; ++r) {
    if (g_disk.names[r] == name) return static_cast<Role>(r);
  }
  return std::nullopt;
}

// Counts a write or sync; false when the power goes at it.
bool Count(const Step& step) {
  // Recorded before the comparison, so the step that meets the power cut is listed too: armedAt 3
  // crashes on the third step.
  g_disk.steps.push_back(step);
  if (static_cast<int>(g_disk.steps.size()) != g_disk.armedAt) return true;
  g_disk.crashed = true;
  g_down = true;
  return false;
}

// Overwrites in place and grows the image as needed. Writing 10 bytes at 120 into a 100-byte image
// adds 20 fill bytes, then the data, for 130 in all.
void Put(std::string& image, std::int64_t offset, const char* bytes, std::size_t n,
         const std::function<char()>& fill) {
  const auto at = static_cast<std::size_t>(offset);
  while (image.size() < at) image.push_back(fill());
  if (image.size() < at + n) image.resize(at + n);
  std::copy(bytes, bytes + n, image.begin() + static_cast<std::ptrdiff_t>(at));
}

void Apply(std::string& image, const Pending& p, const std::function<char()>& fill) {
  if (p.truncate) {
    image.resize(static_cast<std::size_t>(p.offset), '\0');
  } else {
    Put(image, p.offset, p.data.data(), p.data.size(), fill);
  }
}

char Zero() { return '\0'; }

// The first n name changes reach the directory.
void KeepNames(std::size_t n) {
  // Order matters: a deletion followed by a creation of the same name must end with the new node.
  // n may not exceed the queue's length.
  for (std::size_t k = 0; k < n; ++k) {
    const NameChange& c = g_disk.unsyncedNames[k];
    if (c.node) {
      g_disk.kept[c.name] = c.node;
    } else {
      g_disk.kept.erase(c.name);
    }
  }
  g_disk.unsyncedNames.erase(g_disk.unsyncedNames.begin(),
                             g_disk.unsyncedNames.begin() + static_cast<std::ptrdiff_t>(n));
}

void SyncNames() {
  if (!g_disk.lies.ignoresSyncs) KeepNames(g_disk.unsyncedNames.size());
}

// A write that reached the disk in part: some of its sectors, the one being
// written when the power went with only a prefix of its new bytes.
void Tear(std::string& image, const Pending& p, std::mt19937_64& rng,
          const std::function<char()>& garbage) {
  const auto end = p.offset + static_cast<std::int64_t>(p.data.size());
  for (std::int64_t a = p.offset; a < end;) {
    // Cuts at sector boundaries of the file, not of the write: 600 bytes at 500 become 500-512,
    // 512-1024 and 1024-1100.
    const std::int64_t b = std::min(end, (a / kSector + 1) * kSector);
    const char* bytes = p.data.data() + (a - p.offset);
    const auto n = static_cast<std::size_t>(b - a);
    switch (rng() % 3) {
      case 0:
        Put(image, a, bytes, n, garbage);
        break;
      case 1:
        break;
      default: {
        // From 0 to n new bytes; behind them the sector keeps its old contents where the file
        // already had some.
        const std::size_t prefix = rng() % (n + 1);
        Put(image, a, bytes, prefix, garbage);
        // Past the end the file has grown over garbage.
        while (static_cast<std::int64_t>(image.size()) < b) image.push_back(garbage());
        break;
      }
    }
    a = b;
  }
}

// Starts from the synced bytes and replays the pending changes in order. In the random case each
// write is applied, dropped or torn independently, so a later one may survive an earlier one.
std::string Contents(const Node& node, Unsynced how, std::mt19937_64& rng) {
  std::string image = node.durable;
  if (how == Unsynced::kLost) return image;
  const std::function<char()> garbage = [&rng] { return static_cast<char>(rng()); };
  for (const Pending& p : node.pending) {
    if (p.forgotten) continue;
    if (how == Unsynced::kWritten) {
      Apply(image, p, Zero);
      continue;
    }
    if (p.truncate) {
      // A truncation happens whole or not at all.
      if (rng() % 2 == 0) Apply(image, p, garbage);
      continue;
    }
    switch (rng() % 3) {
      case 0:
        Apply(image, p, garbage);
        break;
      case 1:
        break;
      default:
        Tear(image, p, rng, garbage);
        break;
    }
  }
  return image;
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace

std::string Describe(const Step& step) {
  // Indexed by the numeric value of Role, as Disk::names is, so the two orders must stay the same.
  static const char* const kFiles[] = {"database", "journal", "WAL"};
  const std::string file = kFiles[static_cast<int>(step.file)];
  switch (step.event) {
    case Event::kWrite:
      return "write of " + std::to_string(step.amount) + " bytes at " +
             std::to_string(step.offset) + " to the " + file;
    case Event::kSync:
      return "sync of the " + file;
    case Event::kDirectorySync:
      return "directory sync after deleting the " + file;
  }
  return "?";
}

void Record(const std::string& dbPath, Lies lies) {
  Install();
  // The full path is needed because RoleOf matches the exact names that SQLite passes when it
  // opens files.
  sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
  std::string full(static_cast<std::size_t>(vfs->mxPathname) + 1, '\0');
  if (vfs->xFullPathname(vfs, dbPath.c_str(), static_cast<int>(full.size()), full.data()) !=
      SQLITE_OK) {
    throw std::runtime_error("no full path for " + dbPath);
  }
  full.resize(full.find('\0'));
  std::lock_guard<std::mutex> lock(g_mutex);
  const std::uint64_t generation = g_disk.generation + 1;
  g_disk = Disk{};
  g_disk.generation = generation;
  g_disk.lies = lies;
  g_disk.names[0] = full;
  g_disk.names[1] = full + "-journal";
  g_disk.names[2] = full + "-wal";
  for (const std::string& name : g_disk.names) {
    if (!std::filesystem::exists(name)) continue;
    auto node = std::make_shared<Node>();
    node->durable = ReadFile(name);
    g_disk.seen[name] = node;
    g_disk.kept[name] = node;
  }
  g_down = false;
  // Hooks test this flag before they lock, so it is raised only once g_disk is filled.
  g_recording = true;
}

void ArmAt(int n) {
  std::lock_guard<std::mutex> lock(g_mutex);
  // Call after Record, which resets it. A step number already passed never fires, since Count
  // tests for equality.
  g_disk.armedAt = n;
}

std::vector<Step> Steps() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_disk.steps;
}

bool Crashed() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_disk.crashed;
}

void CrashNow() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_disk.crashed = true;
  g_down = true;
}

Image Finish(Unsynced how, std::uint64_t seed) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_recording = false;
  Image image;
  // Without a crash the real files stay as they are and both image flags keep their defaults.
  if (g_disk.crashed) {
    std::mt19937_64 rng(seed);
    // Name changes reach the directory in order: some first few survive.
    std::size_t names = 0;
    if (how == Unsynced::kWritten) names = g_disk.unsyncedNames.size();
    // The + 1 makes "all of them" possible: two queued changes give 0, 1 or 2.
    if (how == Unsynced::kRandom) names = rng() % (g_disk.unsyncedNames.size() + 1);
    KeepNames(names);
    for (int r = 0; r < 3; ++r) {
      const std::string& name = g_disk.names[r];
      // Looks in kept, not seen: a file whose creation was never synced disappears, and one whose
      // deletion was never synced comes back.
      const auto it = g_disk.kept.find(name);
      if (it == g_disk.kept.end()) {
        std::remove(name.c_str());
        continue;
      }
      const std::string bytes = Contents(*it->second, how, rng);
      WriteFile(name, bytes);
      // SQLite can retire a journal by zeroing its header, so a leading zero byte means nothing to
      // roll back.
      if (static_cast<Role>(r) == Role::kJournal) image.journal = !bytes.empty() && bytes[0] != 0;
      // A WAL no longer than its header holds no frames.
      if (static_cast<Role>(r) == Role::kWal) image.wal = bytes.size() > kWalHeader;
    }
    // The shared-memory index does not outlive a power cut; SQLite rebuilds it from the WAL.
    std::remove((g_disk.names[0] + "-shm").c_str());
  }
  const std::uint64_t generation = g_disk.generation;
  g_disk = Disk{};
  g_disk.generation = generation;
  g_down = false;
  return image;
}

namespace hooks {

struct File {
  std::uint64_t generation;
  // Shared ownership keeps the contents alive for an open handle after its name is deleted.
  NodePtr node;
  Role role;
  bool syncsDirectory;  // at its first sync, as the engine asked when it opened it
};

bool Up() { return !g_down; }

// Null means the file is not tracked, and the other hooks let a null handle through while the
// power is on. Closed frees the result.
File* Opened(const char* name, int flags) {
  if (!g_recording) return nullptr;
  std::lock_guard<std::mutex> lock(g_mutex);
  const auto role = RoleOf(name);
  if (!role) return nullptr;
  // A reference into the map: an unknown name gets a null entry here, which is filled below and
  // queued as a name change.
  NodePtr& node = g_disk.seen[name];
  if (!node) {
    node = std::make_shared<Node>();
    g_disk.unsyncedNames.push_back({name, node});
  }
  const bool journal =
      (flags & (SQLITE_OPEN_MAIN_JOURNAL | SQLITE_OPEN_WAL | SQLITE_OPEN_SUPER_JOURNAL)) != 0;
  return new File{g_disk.generation, node, *role, journal && (flags & SQLITE_OPEN_CREATE) != 0};
}

void Closed(File* f) {
  if (f == nullptr) return;
  std::lock_guard<std::mutex> lock(g_mutex);
  delete f;
}

bool Write(File* f, const void* data, int amount, std::int64_t offset) {
  if (g_down) return false;
  if (f == nullptr) return true;
  std::lock_guard<std::mutex> lock(g_mutex);
  if (f->generation != g_disk.generation) return true;
  // The number Count is about to give this write. It is queued before counting, so the write that
  // meets the power cut can itself survive, vanish or be torn.
  const int number = static_cast<int>(g_disk.steps.size()) + 1;
  f->node->pending.push_back(
      {false, offset, std::string(static_cast<const char*>(data), static_cast<std::size_t>(amount)),
       number == g_disk.lies.forgetsWrite});
  return Count({Event::kWrite, f->role, offset, amount});
}

bool Truncate(File* f, std::int64_t size) {
  if (g_down) return false;
  if (f == nullptr) return true;
  std::lock_guard<std::mutex> lock(g_mutex);
  // Not counted as a step, so ArmAt cannot stop at a truncation.
  if (f->generation == g_disk.generation) f->node->pending.push_back({true, size, {}, false});
  return true;
}

bool Syncing(File* f) {
  if (g_down) return false;
  if (f == nullptr) return true;
  std::lock_guard<std::mutex> lock(g_mutex);
  if (f->generation != g_disk.generation) return true;
  // Only counts. The pending changes become durable in Synced, so a cut at this step leaves them
  // unsynced.
  return Count({Event::kSync, f->role});
}

void Synced(File* f) {
  if (f == nullptr) return;
  std::lock_guard<std::mutex> lock(g_mutex);
  if (f->generation != g_disk.generation) return;
  // When syncs are ignored the queue stays, and Finish still treats those writes as unsynced.
  if (!g_disk.lies.ignoresSyncs) {
    Node& node = *f->node;
    for (const Pending& p : node.pending) {
      if (!p.forgotten) Apply(node.durable, p, Zero);
    }
    node.pending.clear();
  }
  if (f->syncsDirectory) {
    // Publishes every queued name change, not just this file's, and only once per handle.
    SyncNames();
    f->syncsDirectory = false;
  }
}

bool Deleting(const char* name, bool syncDirectory) {
  if (g_down) return false;
  if (!g_recording) return true;
  std::lock_guard<std::mutex> lock(g_mutex);
  const auto role = RoleOf(name);
  if (!role) return true;
  // Queued before the count below, so a cut at the directory sync leaves the deletion undecided.
  // Deleting an unseen name queues nothing.
  if (g_disk.seen.erase(name) > 0) g_disk.unsyncedNames.push_back({name, nullptr});
  return !syncDirectory || Count({Event::kDirectorySync, *role});
}

bool Recording(const char* name) {
  if (!g_recording) return false;
  std::lock_guard<std::mutex> lock(g_mutex);
  return RoleOf(name).has_value();
}

void Deleted(const char* name, bool syncDirectory) {
  if (!g_recording || !syncDirectory) return;
  std::lock_guard<std::mutex> lock(g_mutex);
  if (RoleOf(name)) SyncNames();
}

}  // namespace hooks
}  // namespace tvx_test::faults::crash
