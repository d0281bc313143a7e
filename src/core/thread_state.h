// What a thread keeps in the library from one of its calls to the next. The
// platform holds one per thread (platform::CurrentThreadState) and frees it
// at the thread's end and at unload; a member added here is held the same
// way, so it must be plain data that zeroed storage makes ready.
#pragma once

#include <type_traits>

#include "core/remembered_lengths.h"

namespace tvx {

struct ThreadState {
  RememberedLengths lengths;  // the size query's answers
};

static_assert(std::is_trivial_v<ThreadState>, "zeroed storage must be a fresh state");

}  // namespace tvx
