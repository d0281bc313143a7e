// What a thread keeps in the library from one of its calls to the next. The
// platform holds one per thread (platform::CurrentThreadState) and frees it
// at the thread's end and at unload; a member added here is held the same
// way, so it must be plain data that zeroed storage makes ready; what a
// member holds beyond that, ReleaseThreadResources releases.
#pragma once

#include <type_traits>

#include "core/remembered_lengths.h"

namespace tvx {

class SessionTable;

struct ThreadState {
  RememberedLengths lengths;  // the size query's answers
  SessionTable* sessions;     // made by the thread's first OpenSession (core/session.cpp)
};

static_assert(std::is_trivial_v<ThreadState>, "zeroed storage must be a fresh state");

// What the state holds beyond plain data, released: its sessions closed
// (their batches rolled back), without trace lines. The platform calls it at
// the thread's end and, on Windows, for every thread at unload.
void ReleaseThreadResources(ThreadState& state) noexcept;

}  // namespace tvx
