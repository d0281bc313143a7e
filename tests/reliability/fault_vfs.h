// A shim over the engine's default file system that can fail the n-th open,
// read, write, sync or lock of any file (database, journal, WAL). Installed
// as the default, so every connection of the process goes through it. Its
// crash mode, a simulated power loss, is in crash_disk.h.
#pragma once

#include <string>

namespace tvx_test::faults {

enum class Op { kOpen, kRead, kWrite, kSync, kLock };
constexpr Op kAllOps[] = {Op::kOpen, Op::kRead, Op::kWrite, Op::kSync, Op::kLock};
const char* OpName(Op op);

// Registers the shim as the default file system; later calls do nothing.
void Install();

// From now on, the n-th operation of that kind (counting from 1) fails; with
// persistent set, every one after it fails as well. Resets the counters.
void Arm(Op op, int n, bool persistent);
// Stops failing and resets the counters; counting goes on.
void Disarm();

// Operations of the kind since the last Arm or Disarm.
int Count(Op op);
// Whether an armed fault has been injected since the last Arm.
bool Fired();

}  // namespace tvx_test::faults
