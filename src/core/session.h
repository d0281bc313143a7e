// Sessions: a connection that a thread keeps open on one path for many calls,
// and batches, one transaction for many of its writes (include/tolvexstore.h,
// "Sessions" and "Batches"). A session's whole life is in session.cpp.
#pragma once

#include "db/CDbSQLite.h"

namespace tvx {

enum class Lent {
  kNo,       // no session here: the call opens its own connection
  kYes,      // db borrows the session's connection
  kRefused,  // db fails as an open does: the session's batch is lost
};

// The one place where a call's connection is decided (OpenDatabase): the
// calling thread's session on path, when it has one, after the check that
// the path still names the session's file. The call's busy time-out is set
// by the caller either way.
Lent LendSession(CDbSQLite& db, const char* path);

}  // namespace tvx
