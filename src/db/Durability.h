// How a connection that writes makes its commits survive a power loss.
#pragma once

namespace tvx {

// Pragmas run before a connection's first statement that may write. The
// journal's run only on a file in the engine's default journal mode
// (DELETE), never on one a host put in WAL mode; sync's always, where not
// empty.
struct Durability {
  const char* name;
  const char* journal;
  const char* sync;
};

// The library's: the rollback journal is kept and emptied at each commit,
// and the emptying synced. A deleted journal needs a directory sync, without
// which a power loss can bring it back hot and roll a finished write back;
// an emptied one needs only its own sync. Emptied, not kept with old page
// images in it, so that content the host deleted stays gone.
inline constexpr Durability kDurability{"TruncateFull", "PRAGMA journal_mode = TRUNCATE",
                                        "PRAGMA synchronous = FULL"};

// What it was chosen against, under the simulated power loss and in the
// benchmarks. The ones marked lose writes there.
inline constexpr Durability kDurabilityAlternatives[] = {
    {"DeleteExtra", "", "PRAGMA synchronous = EXTRA"},
    {"DeleteFull", "", "PRAGMA synchronous = FULL"},                                      // loses
    {"TruncateNormal", "PRAGMA journal_mode = TRUNCATE", "PRAGMA synchronous = NORMAL"},  // loses
    {"PersistFull", "PRAGMA journal_mode = PERSIST; PRAGMA journal_size_limit = 0",
     "PRAGMA synchronous = FULL"},
    // NORMAL in WAL mode would not sync a commit at all: here only outside it.
    {"PersistNormal",
     "PRAGMA journal_mode = PERSIST; PRAGMA journal_size_limit = 0; PRAGMA synchronous = NORMAL",
     ""},
    // Old page images stay in the journal: deleted content stays readable.
    {"PersistKeptFull", "PRAGMA journal_mode = PERSIST", "PRAGMA synchronous = FULL"},
};

// For those comparisons: the settings that connections take from now on;
// nullptr restores kDurability. The pointee must outlive the calls.
void SetDurability(const Durability* settings);

}  // namespace tvx
