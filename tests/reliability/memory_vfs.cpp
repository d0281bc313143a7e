/*
 * Serves as SQLite's default VFS while keeping file contents in process memory, in g_files under
 * their absolute paths. Open finds or creates the Node of a path and gives each handle a State of
 * its own; handles on one path share the Node, so a lock held through one makes a conflicting
 * request through another return SQLITE_BUSY. g_mutex guards the map, the nodes and the states.
 * Put, Get, Exists and Holds resolve their path with the same FullPath the engine gets through
 * FullPathname, so tests and connections reach the same entry.
 */
#include "reliability/memory_vfs.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "reliability/vfs_services.h"

namespace tvx_test::memfs {
namespace {

struct State;

// One file. Its locks follow the disk's between connections of one process:
// any number of readers, at most one handle at RESERVED or above, and a
// handle at PENDING keeps new readers out until it gets EXCLUSIVE.
struct Node {
  std::string bytes;
  int readers = 0;  // handles at SHARED or above
  // Used only as an identity to compare with, never dereferenced. writerLevel repeats that
  // handle's level so that others can see PENDING without looking into its State.
  const State* writer = nullptr;
  int writerLevel = SQLITE_LOCK_NONE;
  // The WAL index: fresh once no handle maps it any more, as the disk's is
  // rebuilt by the first connection that opens it.
  std::vector<std::unique_ptr<char[]>> regions;
  // One size holds for all regions of the file; ReleaseShm relies on it when it zeroes them.
  std::size_t regionSize = 0;
  int shmUsers = 0;
  int shmReaders[SQLITE_SHM_NLOCK] = {};
  const State* shmWriter[SQLITE_SHM_NLOCK] = {};
};

struct State {
  // Shared ownership keeps the contents alive for open handles after Delete, Clear or Put has
  // taken the node out of g_files, like an unlinked file on a POSIX disk.
  std::shared_ptr<Node> node;
  std::string path;  // empty for a temporary file
  bool deleteOnClose = false;
  bool readOnly = false;
  int lock = SQLITE_LOCK_NONE;
  bool shmMapped = false;
  unsigned shmShared = 0;  // bit k: a shared lock on WAL-index slot k
};

// What the engine allocates; the state lives apart so this stays plain.
struct File {
  sqlite3_file base;
  State* state;
};

std::mutex g_mutex;
std::map<std::string, std::shared_ptr<Node>> g_files;
sqlite3_vfs* g_previous = nullptr;
sqlite3_vfs g_vfs;
bool g_installed = false;

constexpr int kMaxPath = 512;

State& Of(sqlite3_file* f) { return *reinterpret_cast<File*>(f)->state; }

// The absolute path with ".", ".." and repeated slashes resolved, the way
// the disk's file system names the file.
bool FullPath(const char* name, std::string& out) {
  std::string raw = name;
  if (raw.empty() || raw[0] != '/') {
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd) == nullptr) return false;
    raw = std::string(cwd) + "/" + raw;
  }
  std::vector<std::string> parts;
  std::size_t start = 0;
  // The bound includes raw.size() so that the last part is handled too; empty parts are dropped.
  // "/a/./b/../c" becomes "/a/c", and ".." at the root stays at the root. Symbolic links are not
  // resolved.
  while (start <= raw.size()) {
    std::size_t end = raw.find('/', start);
    if (end == std::string::npos) end = raw.size();
    const std::string part = raw.substr(start, end - start);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  out.clear();
  for (const std::string& part : parts) out += "/" + part;
  if (out.empty()) out = "/";
  return true;
}

bool DirectoryExists(const std::string& path) {
  // Expects an absolute path, so a slash is always found. The directory is looked up on the real
  // disk, which makes creating a file in a missing directory fail although its bytes would live in
  // memory.
  const std::size_t slash = path.rfind('/');
  const std::string dir = slash == 0 ? "/" : path.substr(0, slash);
  struct stat st {};
  return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void ReleaseShm(State& s) {
  // Expects g_mutex to be held. Both ShmUnmap and Close come here, so the shared bits and
  // shmMapped are cleared on the way: a second call finds nothing left to give back and shmUsers
  // drops once per handle.
  Node& n = *s.node;
  for (int k = 0; k < SQLITE_SHM_NLOCK; ++k) {
    if ((s.shmShared & (1U << k)) != 0) --n.shmReaders[k];
    if (n.shmWriter[k] == &s) n.shmWriter[k] = nullptr;
  }
  s.shmShared = 0;
  // Zeroed rather than freed: the next connection maps the same size again.
  if (s.shmMapped && --n.shmUsers == 0) {
    for (auto& region : n.regions) std::memset(region.get(), 0, n.regionSize);
  }
  s.shmMapped = false;
}

void ReleaseLock(State& s, int level) {
  Node& n = *s.node;
  // Keeps the reader count right when Close follows an Unlock that already went down to NONE.
  // Going from EXCLUSIVE to SHARED gives up the writer's place but leaves the handle counted as a
  // reader.
  if (s.lock <= level) return;
  if (n.writer == &s) {
    n.writer = nullptr;
    n.writerLevel = SQLITE_LOCK_NONE;
  }
  if (level == SQLITE_LOCK_NONE) --n.readers;
  s.lock = level;
}

int Close(sqlite3_file* f) {
  std::lock_guard<std::mutex> guard(g_mutex);
  State* s = &Of(f);
  ReleaseShm(*s);
  ReleaseLock(*s, SQLITE_LOCK_NONE);
  if (s->deleteOnClose && !s->path.empty()) {
    auto it = g_files.find(s->path);
    // The name may by now belong to another node, after a Delete and a new Open or after Put; only
    // the entry that is still this handle's file is removed.
    if (it != g_files.end() && it->second == s->node) g_files.erase(it);
  }
  delete s;
  f->pMethods = nullptr;
  return SQLITE_OK;
}

int Read(sqlite3_file* f, void* buf, int amount, sqlite3_int64 offset) {
  std::lock_guard<std::mutex> guard(g_mutex);
  const std::string& bytes = Of(f).node->bytes;
  const auto size = static_cast<sqlite3_int64>(bytes.size());
  // For a file of 100 bytes, a read of 20 at offset 90 has 10: those are copied, the other 10
  // bytes are zeroed and the result is a short read. An offset at or past the end has 0.
  const sqlite3_int64 have = offset >= size ? 0 : std::min<sqlite3_int64>(amount, size - offset);
  if (have > 0) std::memcpy(buf, bytes.data() + offset, static_cast<std::size_t>(have));
  if (have == amount) return SQLITE_OK;
  // The engine relies on the rest of a short read being zeros.
  std::memset(static_cast<char*>(buf) + have, 0, static_cast<std::size_t>(amount - have));
  return SQLITE_IOERR_SHORT_READ;
}

int Write(sqlite3_file* f, const void* buf, int amount, sqlite3_int64 offset) {
  std::lock_guard<std::mutex> guard(g_mutex);
  State& s = Of(f);
  if (s.readOnly) return SQLITE_IOERR_WRITE;
  std::string& bytes = s.node->bytes;
  const auto end = static_cast<std::size_t>(offset) + static_cast<std::size_t>(amount);
  // A write beyond the end fills the gap with zeros: 4096 bytes at offset 4096 of an empty file
  // make it 8192 long.
  if (bytes.size() < end) bytes.resize(end, '\0');
  std::memcpy(bytes.data() + offset, buf, static_cast<std::size_t>(amount));
  return SQLITE_OK;
}

int Truncate(sqlite3_file* f, sqlite3_int64 size) {
  std::lock_guard<std::mutex> guard(g_mutex);
  Of(f).node->bytes.resize(static_cast<std::size_t>(size), '\0');
  return SQLITE_OK;
}

int Sync(sqlite3_file*, int) { return SQLITE_OK; }

int FileSize(sqlite3_file* f, sqlite3_int64* size) {
  std::lock_guard<std::mutex> guard(g_mutex);
  *size = static_cast<sqlite3_int64>(Of(f).node->bytes.size());
  return SQLITE_OK;
}

int Lock(sqlite3_file* f, int level) {
  std::lock_guard<std::mutex> guard(g_mutex);
  State& s = Of(f);
  Node& n = *s.node;
  // Asking for a level already held changes nothing, so no handle is counted twice among the
  // readers.
  if (s.lock >= level) return SQLITE_OK;
  if (level == SQLITE_LOCK_SHARED) {
    // A writer that is only at RESERVED still lets new readers in.
    if (n.writer != nullptr && n.writerLevel >= SQLITE_LOCK_PENDING) return SQLITE_BUSY;
    ++n.readers;
    s.lock = SQLITE_LOCK_SHARED;
    return SQLITE_OK;
  }
  if (n.writer != nullptr && n.writer != &s) return SQLITE_BUSY;
  n.writer = &s;
  if (level == SQLITE_LOCK_RESERVED) {
    n.writerLevel = s.lock = SQLITE_LOCK_RESERVED;
    return SQLITE_OK;
  }
  // EXCLUSIVE waits at PENDING for the other readers to leave.
  n.writerLevel = s.lock = n.readers > 1 ? SQLITE_LOCK_PENDING : SQLITE_LOCK_EXCLUSIVE;
  // The caller is itself one of the readers, so a count above 1 means others are left. With two
  // readers the first try stops at PENDING and returns SQLITE_BUSY; once the other has unlocked, a
  // repeated call finds a count of 1 and gets EXCLUSIVE.
  return s.lock == SQLITE_LOCK_EXCLUSIVE ? SQLITE_OK : SQLITE_BUSY;
}

int Unlock(sqlite3_file* f, int level) {
  std::lock_guard<std::mutex> guard(g_mutex);
  ReleaseLock(Of(f), level);
  return SQLITE_OK;
}

int CheckReservedLock(sqlite3_file* f, int* out) {
  std::lock_guard<std::mutex> guard(g_mutex);
  *out = Of(f).node->writer != nullptr ? 1 : 0;
  return SQLITE_OK;
}

// Tells the engine that the request is not handled here, so it goes on with its own default.
int FileControl(sqlite3_file*, int, void*) { return SQLITE_NOTFOUND; }

// The disk's defaults: 4096-byte sectors that a write never tears.
int SectorSize(sqlite3_file*) { return 4096; }
int DeviceCharacteristics(sqlite3_file*) { return SQLITE_IOCAP_POWERSAFE_OVERWRITE; }

int ShmMap(sqlite3_file* f, int region, int size, int extend, void volatile** out) {
  std::lock_guard<std::mutex> guard(g_mutex);
  State& s = Of(f);
  Node& n = *s.node;
  // A handle counts as one user however many regions it maps.
  if (!s.shmMapped) {
    s.shmMapped = true;
    ++n.shmUsers;
  }
  const auto at = static_cast<std::size_t>(region);
  if (at >= n.regions.size()) {
    // A null region with SQLITE_OK means that it does not exist yet and that the caller did not
    // ask for it to be made.
    if (extend == 0) {
      *out = nullptr;
      return SQLITE_OK;
    }
    // Missing regions up to the requested one are created zeroed. Each has its own allocation, so
    // pointers handed out earlier stay valid when the vector grows.
    n.regionSize = static_cast<std::size_t>(size);
    while (n.regions.size() <= at) n.regions.push_back(std::make_unique<char[]>(n.regionSize));
  }
  *out = n.regions[at].get();
  return SQLITE_OK;
}

int ShmLock(sqlite3_file* f, int offset, int count, int flags) {
  std::lock_guard<std::mutex> guard(g_mutex);
  State& s = Of(f);
  Node& n = *s.node;
  const bool shared = (flags & SQLITE_SHM_SHARED) != 0;
  if ((flags & SQLITE_SHM_UNLOCK) != 0) {
    for (int k = offset; k < offset + count; ++k) {
      // Only what this handle really holds is released, so unlocking a free slot cannot push the
      // count below zero.
      if (shared && (s.shmShared & (1U << k)) != 0) {
        --n.shmReaders[k];
        s.shmShared &= ~(1U << k);
      } else if (!shared && n.shmWriter[k] == &s) {
        n.shmWriter[k] = nullptr;
      }
    }
    return SQLITE_OK;
  }
  // All slots are checked before the first is taken, so a refused request leaves no part of the
  // range locked.
  for (int k = offset; k < offset + count; ++k) {
    // The handle's own shared lock must not block its exclusive request: with one reader that is
    // this handle, 1 - 1 leaves 0 and the lock is granted.
    const int mine = (s.shmShared & (1U << k)) != 0 ? 1 : 0;
    if (n.shmWriter[k] != nullptr && n.shmWriter[k] != &s) return SQLITE_BUSY;
    if (!shared && n.shmReaders[k] - mine > 0) return SQLITE_BUSY;
  }
  for (int k = offset; k < offset + count; ++k) {
    if (!shared) {
      n.shmWriter[k] = &s;
    } else if ((s.shmShared & (1U << k)) == 0) {
      ++n.shmReaders[k];
      s.shmShared |= 1U << k;
    }
  }
  return SQLITE_OK;
}

// The engine reads and writes the mapped regions directly, outside g_mutex, so their order between
// threads depends on this fence.
void ShmBarrier(sqlite3_file*) { std::atomic_thread_fence(std::memory_order_seq_cst); }

int ShmUnmap(sqlite3_file* f, int) {
  std::lock_guard<std::mutex> guard(g_mutex);
  ReleaseShm(Of(f));
  return SQLITE_OK;
}

// Version 2 includes the shared-memory methods that WAL needs. The two null entries at the end,
// xFetch and xUnfetch, belong to version 3 and are not called.
const sqlite3_io_methods kMethods = {
    2,
    Close,
    Read,
    Write,
    Truncate,
    Sync,
    FileSize,
    Lock,
    Unlock,
    CheckReservedLock,
    FileControl,
    SectorSize,
    DeviceCharacteristics,
    ShmMap,
    ShmLock,
    ShmBarrier,
    ShmUnmap,
    nullptr,
    nullptr,
};

int Open(sqlite3_vfs*, const char* name, sqlite3_file* f, int flags, int* outFlags) {
  std::lock_guard<std::mutex> guard(g_mutex);
  auto* file = reinterpret_cast<File*>(f);
  // Stays null on the failing return below, so the engine does not close a handle that has no
  // State.
  file->base.pMethods = nullptr;
  std::shared_ptr<Node> node;
  std::string path;
  // A file without a name is temporary: its node never enters g_files and goes away with its
  // handle.
  if (name == nullptr) {
    node = std::make_shared<Node>();
  } else {
    path = name;
    auto it = g_files.find(path);
    if (it != g_files.end()) {
      node = it->second;
    } else {
      if ((flags & SQLITE_OPEN_CREATE) == 0 || !DirectoryExists(path)) return SQLITE_CANTOPEN;
      node = g_files[path] = std::make_shared<Node>();
    }
  }
  // Owned by the handle from here on; Close deletes it.
  auto* s = new State;
  s->node = std::move(node);
  s->path = std::move(path);
  s->deleteOnClose = (flags & SQLITE_OPEN_DELETEONCLOSE) != 0;
  s->readOnly = (flags & SQLITE_OPEN_READONLY) != 0;
  file->state = s;
  file->base.pMethods = &kMethods;
  if (outFlags != nullptr) *outFlags = flags;
  return SQLITE_OK;
}

int Delete(sqlite3_vfs*, const char* name, int) {
  std::lock_guard<std::mutex> guard(g_mutex);
  // Only the name goes; handles that are open keep reading and writing their node. The separate
  // code lets the engine tell a file that was not there from a deletion that failed.
  return g_files.erase(name) == 1 ? SQLITE_OK : SQLITE_IOERR_DELETE_NOENT;
}

// As on the disk, an empty file does not count as there: a journal of no
// bytes is no hot journal.
int Access(sqlite3_vfs*, const char* name, int flags, int* out) {
  std::lock_guard<std::mutex> guard(g_mutex);
  // The name is looked up as it stands, since the engine passes on what FullPathname produced. The
  // emptiness test applies to SQLITE_ACCESS_EXISTS alone; other queries accept an empty file.
  auto it = g_files.find(name);
  *out = it != g_files.end() && (flags != SQLITE_ACCESS_EXISTS || !it->second->bytes.empty());
  return SQLITE_OK;
}

int FullPathname(sqlite3_vfs*, const char* name, int n, char* out) {
  std::string full;
  // The terminating zero needs room as well: with n at 100, the longest path accepted has 99
  // characters.
  if (!FullPath(name, full) || full.size() >= static_cast<std::size_t>(n)) return SQLITE_CANTOPEN;
  std::memcpy(out, full.c_str(), full.size() + 1);
  return SQLITE_OK;
}

std::string Key(const std::string& path) {
  std::string full;
  if (!FullPath(path.c_str(), full)) throw std::runtime_error("no full path for " + path);
  return full;
}

}  // namespace

void Install() {
  if (g_installed) return;
  // Has to be read before registering, while the default is still the VFS to forward to and to
  // restore later. A throw leaves g_installed false, so another call tries again.
  g_previous = sqlite3_vfs_find(nullptr);
  if (g_previous == nullptr || g_previous->iVersion < 2) {
    throw std::runtime_error("no default VFS to stand in for");
  }
  g_vfs = sqlite3_vfs{};
  g_vfs.iVersion = 2;
  g_vfs.szOsFile = sizeof(File);
  g_vfs.mxPathname = kMaxPath;
  g_vfs.zName = "tvx-memory";
  g_vfs.xOpen = Open;
  g_vfs.xDelete = Delete;
  g_vfs.xAccess = Access;
  g_vfs.xFullPathname = FullPathname;
  vfs::ForwardServices<&g_previous>(g_vfs);
  if (sqlite3_vfs_register(&g_vfs, 1) != SQLITE_OK) {
    throw std::runtime_error("cannot register the memory VFS");
  }
  g_installed = true;
}

void Uninstall() {
  if (!g_installed) return;
  // Registering the earlier VFS again makes it the default before this one is withdrawn. The
  // stored files remain in g_files until Clear.
  sqlite3_vfs_register(g_previous, 1);
  sqlite3_vfs_unregister(&g_vfs);
  g_installed = false;
}

void Clear() {
  std::lock_guard<std::mutex> guard(g_mutex);
  g_files.clear();
}

void Put(const std::string& path, std::string bytes) {
  auto node = std::make_shared<Node>();
  node->bytes = std::move(bytes);
  const std::string key = Key(path);
  std::lock_guard<std::mutex> guard(g_mutex);
  // Replaces the whole node instead of its bytes: handles already open keep the old contents and
  // locks, while later opens get the new file with no locks on it.
  g_files[key] = std::move(node);
}

std::optional<std::string> Get(const std::string& path) {
  const std::string key = Key(path);
  std::lock_guard<std::mutex> guard(g_mutex);
  auto it = g_files.find(key);
  if (it == g_files.end()) return std::nullopt;
  // The copy is made while the lock is held, so later writes do not change what the caller
  // received.
  return it->second->bytes;
}

bool Exists(const std::string& path) {
  const std::string key = Key(path);
  std::lock_guard<std::mutex> guard(g_mutex);
  return g_files.count(key) == 1;
}

bool Holds(const std::string& path, const std::string& bytes) {
  const std::string key = Key(path);
  std::lock_guard<std::mutex> guard(g_mutex);
  auto it = g_files.find(key);
  // Compares in place under the lock, without the copy that Get makes; a missing file gives false,
  // even for empty bytes.
  return it != g_files.end() && it->second->bytes == bytes;
}

}  // namespace tvx_test::memfs
