// The shared library is the core library linked whole; this unit only gives
// the target a source of its own.
