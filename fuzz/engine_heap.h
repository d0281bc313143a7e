// The engine's memory for a fuzz target: a heap of its own, for one thread,
// that costs a fraction of the sanitizer's allocator on the engine's many
// small blocks and still lets AddressSanitizer see what the library does to
// them. Every block is followed by a poisoned gap, freed blocks stay
// poisoned for a while before they are handed out again, and blocks in use
// are counted, so a connection or statement that a call leaves behind shows
// as a block that did not come back.
#pragma once

#include <cstddef>

namespace tvx_fuzz {

// Gives the engine this heap, with lookaside off (so every block of the
// engine has its gap) and without the engine's memory statistics and
// mutexes. Must come before anything initialises the engine.
void UseEngineHeap();

// Blocks the engine holds now.
std::size_t EngineBlocksInUse();

}  // namespace tvx_fuzz
