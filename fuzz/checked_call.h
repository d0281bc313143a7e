// What every export call of a fuzz target must keep to, whatever the file
// and the arguments: a result the export documents, a buffer (ending at an
// inaccessible page) left untouched or holding a terminated text, and a
// size query whose second call into exactly length + 1 bytes keeps to them.
#pragma once

#include <cstddef>
#include <string>

#include "reliability/catalogue.h"
#include "reliability/guarded_buffer.h"

namespace tvx_fuzz {

// Aborts with the export's name when ok is false: libFuzzer keeps the input.
void Check(bool ok, const char* what, const char* name);

// A buffer of the export's limit (1 byte for none), its fill restored;
// mapped once per size.
tvx_test::GuardedBuffer& BufferFor(const tvx_test::rel::Export& e);

enum class SecondCall {
  kDelivers,  // the file did not change in between: flag 1 answers 0
  kMayGrow,   // it may have: flag 1 answers 0 or the new length
};

// Runs c (whose out is BufferFor(e)) and checks its answer; a length answer
// is followed by the flag-1 call into exactly length + 1 bytes.
tvx_test::rel::Outcome CheckedCall(const tvx_test::rel::Export& e, tvx_test::rel::Call& c,
                                   SecondCall second);

// A directory of the target's own under /tmp, removed when it exits.
std::string ScratchDirectory();

// dir/work/tolvex1.dat, the database's path (its bytes live in memory),
// with the file and folder that the seeded item records name made on the
// disk beside it, from seed (a directory that SeedDatabase filled).
std::string WorkDatabase(const std::string& dir, const std::string& seed);

}  // namespace tvx_fuzz
