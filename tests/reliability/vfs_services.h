// The services of a VFS that concern no file (loading extensions,
// randomness, sleep, the clock, the last OS error), answered by the VFS that
// a test VFS stands in for. *Real is read at each call, so it may be set when
// the test VFS is installed.
#pragma once

#include <sqlite3.h>

namespace tvx_test::vfs {

template <sqlite3_vfs** Real>
void ForwardServices(sqlite3_vfs& vfs) {
  vfs.xDlOpen = [](sqlite3_vfs*, const char* name) { return (*Real)->xDlOpen(*Real, name); };
  vfs.xDlError = [](sqlite3_vfs*, int n, char* out) { (*Real)->xDlError(*Real, n, out); };
  vfs.xDlSym = [](sqlite3_vfs*, void* h, const char* sym) {
    return (*Real)->xDlSym(*Real, h, sym);
  };
  vfs.xDlClose = [](sqlite3_vfs*, void* h) { (*Real)->xDlClose(*Real, h); };
  vfs.xRandomness = [](sqlite3_vfs*, int n, char* out) {
    return (*Real)->xRandomness(*Real, n, out);
  };
  vfs.xSleep = [](sqlite3_vfs*, int us) { return (*Real)->xSleep(*Real, us); };
  vfs.xCurrentTime = [](sqlite3_vfs*, double* t) { return (*Real)->xCurrentTime(*Real, t); };
  vfs.xGetLastError = [](sqlite3_vfs*, int n, char* out) {
    return (*Real)->xGetLastError(*Real, n, out);
  };
  vfs.xCurrentTimeInt64 = [](sqlite3_vfs*, sqlite3_int64* t) {
    return (*Real)->xCurrentTimeInt64(*Real, t);
  };
}

}  // namespace tvx_test::vfs
