/*
 * Wraps SQLite's default VFS in a shim that counts opens, reads, writes, syncs and locks, and
 * answers with an I/O error where Arm asked for one. Install keeps the previous default in g_real
 * and registers g_shim in its place. Open then puts the shim's header and the real handle in one
 * block, and the functions in kMethods recover the header from the engine's pointer and forward to
 * the real file. The counters and the armed fault are process-wide atomics, so connections on
 * every thread share them. The disk hooks can refuse some operations as well, and stand in for the
 * real sync on recorded files.
 */
#include "reliability/fault_vfs.h"

#include <sqlite3.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <stdexcept>

#include "reliability/crash_disk.h"
#include "reliability/vfs_services.h"

namespace tvx_test::faults {
namespace {

// The value of an Op is its index into g_counts, so a new enumerator needs a larger kOps here as
// well as an entry in kAllOps.
constexpr int kOps = 5;
std::atomic<int> g_counts[kOps];
std::atomic<int> g_armedOp{-1};
std::atomic<int> g_armedAt{0};
std::atomic<bool> g_persistent{false};
std::atomic<bool> g_fired{false};

sqlite3_vfs* g_real = nullptr;
sqlite3_vfs g_shim;

// Counts the operation and tells whether it is to fail.
bool Hit(Op op) {
  const int k = static_cast<int>(op);
  // Counting comes before the armed check, so Count also works with nothing armed; that is how a
  // fault-free run learns its number of fault points.
  const int n = ++g_counts[k];
  if (g_armedOp.load() != k) return false;
  const int at = g_armedAt.load();
  // Armed at 3, a one-time fault hits only operation 3, a persistent one hits 3, 4, 5 and so on.
  if (n == at || (g_persistent.load() && n > at)) {
    g_fired = true;
    return true;
  }
  return false;
}

namespace disk = crash::hooks;

// base has to stay the first member: the engine only knows the sqlite3_file pointer, and Real and
// Recorded cast it back to ShimFile. real points into the same block, so it is not freed on its
// own.
struct ShimFile {
  sqlite3_file base;
  sqlite3_file* real;
  disk::File* recorded;  // by the crash mode
};

sqlite3_file* Real(sqlite3_file* f) { return reinterpret_cast<ShimFile*>(f)->real; }

disk::File* Recorded(sqlite3_file* f) { return reinterpret_cast<ShimFile*>(f)->recorded; }

int Close(sqlite3_file* f) {
  disk::Closed(Recorded(f));
  return Real(f)->pMethods->xClose(Real(f));
}

int Read(sqlite3_file* f, void* buf, int amount, sqlite3_int64 offset) {
  // Hit stands first so that the operation is counted even while the disk is down.
  if (Hit(Op::kRead) || !disk::Up()) return SQLITE_IOERR_READ;
  return Real(f)->pMethods->xRead(Real(f), buf, amount, offset);
}

int Write(sqlite3_file* f, const void* buf, int amount, sqlite3_int64 offset) {
  // An injected failure ends the test before disk::Write runs, so the crash mode does not hear of
  // a write that never took place.
  if (Hit(Op::kWrite) || !disk::Write(Recorded(f), buf, amount, offset)) return SQLITE_IOERR_WRITE;
  return Real(f)->pMethods->xWrite(Real(f), buf, amount, offset);
}

int Truncate(sqlite3_file* f, sqlite3_int64 size) {
  // A truncation is no fault point and is not counted; only the disk hook can make it fail here.
  if (!disk::Truncate(Recorded(f), size)) return SQLITE_IOERR_TRUNCATE;
  return Real(f)->pMethods->xTruncate(Real(f), size);
}

int Sync(sqlite3_file* f, int flags) {
  if (Hit(Op::kSync) || !disk::Syncing(Recorded(f))) return SQLITE_IOERR_FSYNC;
  // What a recorded file keeps is the crash mode's to say; the real sync
  // would only cost the time of a disk flush.
  if (Recorded(f) != nullptr) {
    disk::Synced(Recorded(f));
    return SQLITE_OK;
  }
  return Real(f)->pMethods->xSync(Real(f), flags);
}

int FileSize(sqlite3_file* f, sqlite3_int64* size) {
  return Real(f)->pMethods->xFileSize(Real(f), size);
}

int Lock(sqlite3_file* f, int level) {
  // Only taking a lock is a fault point; Unlock always forwards.
  if (Hit(Op::kLock)) return SQLITE_IOERR_LOCK;
  return Real(f)->pMethods->xLock(Real(f), level);
}

int Unlock(sqlite3_file* f, int level) { return Real(f)->pMethods->xUnlock(Real(f), level); }

int CheckReservedLock(sqlite3_file* f, int* out) {
  return Real(f)->pMethods->xCheckReservedLock(Real(f), out);
}

int FileControl(sqlite3_file* f, int op, void* arg) {
  return Real(f)->pMethods->xFileControl(Real(f), op, arg);
}

int SectorSize(sqlite3_file* f) { return Real(f)->pMethods->xSectorSize(Real(f)); }

int DeviceCharacteristics(sqlite3_file* f) {
  return Real(f)->pMethods->xDeviceCharacteristics(Real(f));
}

int ShmMap(sqlite3_file* f, int region, int size, int extend, void volatile** out) {
  return Real(f)->pMethods->xShmMap(Real(f), region, size, extend, out);
}

int ShmLock(sqlite3_file* f, int offset, int n, int flags) {
  // Locks on the WAL index are not counted under kLock, which covers the locks on the file itself.
  return Real(f)->pMethods->xShmLock(Real(f), offset, n, flags);
}

void ShmBarrier(sqlite3_file* f) { Real(f)->pMethods->xShmBarrier(Real(f)); }

int ShmUnmap(sqlite3_file* f, int deleteFlag) {
  return Real(f)->pMethods->xShmUnmap(Real(f), deleteFlag);
}

int Fetch(sqlite3_file* f, sqlite3_int64 offset, int amount, void** out) {
  return Real(f)->pMethods->xFetch(Real(f), offset, amount, out);
}

int Unfetch(sqlite3_file* f, sqlite3_int64 offset, void* p) {
  return Real(f)->pMethods->xUnfetch(Real(f), offset, p);
}

const sqlite3_io_methods kMethods = {
    3,         Close,    Read,     Write,      Truncate,  Sync,
    FileSize,  Lock,     Unlock,   CheckReservedLock,     FileControl,
    SectorSize, DeviceCharacteristics, ShmMap, ShmLock,   ShmBarrier,
    ShmUnmap,  Fetch,    Unfetch,
};

// The real file lives right behind the shim's header, suitably aligned.
constexpr std::size_t kRealOffset =
    (sizeof(ShimFile) + alignof(std::max_align_t) - 1) / alignof(std::max_align_t) *
    alignof(std::max_align_t);

int Open(sqlite3_vfs*, const char* name, sqlite3_file* f, int flags, int* outFlags) {
  auto* shim = reinterpret_cast<ShimFile*>(f);
  // Cleared before any early return: with null methods the engine does not call Close on a file
  // that never opened.
  shim->base.pMethods = nullptr;
  shim->real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(f) + kRealOffset);
  shim->recorded = nullptr;
  if (Hit(Op::kOpen) || !disk::Up()) return SQLITE_CANTOPEN;
  const int rc = g_real->xOpen(g_real, name, shim->real, flags, outFlags);
  if (rc == SQLITE_OK) shim->recorded = disk::Opened(name, flags);
  // The engine closes a file whose methods are set, even after a failure.
  if (shim->real->pMethods != nullptr) shim->base.pMethods = &kMethods;
  return rc;
}

int Delete(sqlite3_vfs*, const char* name, int syncDir) {
  // The hook may refuse before the real file is touched, while Deleted further down is told only
  // of a deletion that succeeded. A recorded file skips the real directory sync, but both hooks
  // still learn whether one was asked for.
  if (!disk::Deleting(name, syncDir != 0)) return SQLITE_IOERR_DELETE;
  const bool recorded = disk::Recording(name);
  const int rc = g_real->xDelete(g_real, name, recorded ? 0 : syncDir);
  if (rc == SQLITE_OK) disk::Deleted(name, syncDir != 0);
  return rc;
}
int Access(sqlite3_vfs*, const char* name, int flags, int* out) {
  if (!disk::Up()) return SQLITE_IOERR_ACCESS;
  return g_real->xAccess(g_real, name, flags, out);
}
int FullPathname(sqlite3_vfs*, const char* name, int n, char* out) {
  return g_real->xFullPathname(g_real, name, n, out);
}

}  // namespace

const char* OpName(Op op) {
  switch (op) {
    case Op::kOpen: return "open";
    case Op::kRead: return "read";
    case Op::kWrite: return "write";
    case Op::kSync: return "sync";
    case Op::kLock: return "lock";
  }
  return "?";
}

void Install() {
  // The static initialiser runs once and its result is kept, so after a failed first attempt every
  // later call throws too instead of trying again.
  static const bool installed = [] {
    g_real = sqlite3_vfs_find(nullptr);
    if (g_real == nullptr || g_real->iVersion < 2) return false;
    g_shim = sqlite3_vfs{};
    g_shim.iVersion = 2;
    // The engine allocates this many bytes per open file. With 8-byte pointers and 16-byte maximum
    // alignment, ShimFile takes 24 bytes, kRealOffset is 32, and the real VFS's own size comes on
    // top.
    g_shim.szOsFile = static_cast<int>(kRealOffset) + g_real->szOsFile;
    g_shim.mxPathname = g_real->mxPathname;
    g_shim.zName = "tvx-faults";
    g_shim.xOpen = Open;
    g_shim.xDelete = Delete;
    g_shim.xAccess = Access;
    g_shim.xFullPathname = FullPathname;
    vfs::ForwardServices<&g_real>(g_shim);
    return sqlite3_vfs_register(&g_shim, 1) == SQLITE_OK;
  }();
  if (!installed) throw std::runtime_error("cannot install the fault-injecting VFS");
}

void Arm(Op op, int n, bool persistent) {
  for (auto& c : g_counts) c = 0;
  g_fired = false;
  g_persistent = persistent;
  g_armedAt = n;
  // Stored last because Hit reads it first: a thread that sees the new value also sees the number
  // and the mode that belong to it.
  g_armedOp = static_cast<int>(op);
}

void Disarm() {
  // Switched off before the counters restart; otherwise an operation on another thread could count
  // up to the armed number again and fail. g_fired is left alone, so Fired still answers after
  // Disarm.
  g_armedOp = -1;
  for (auto& c : g_counts) c = 0;
}

int Count(Op op) { return g_counts[static_cast<int>(op)].load(); }

bool Fired() { return g_fired.load(); }

}  // namespace tvx_test::faults
