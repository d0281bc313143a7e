/* A host that loads the DLL only while it needs it: LoadLibraryA, a property
 * written and read back, a listing through the size query (whose answers
 * each thread remembers), at every tenth cycle an item modified (a statement
 * built once, on first use, as ModifyLink's is; no row has the id, so
 * nothing is written), FreeLibrary, CYCLES times. Whatever a load sets up
 * and its unload leaves behind grows the process's private bytes at every
 * cycle, so the growth from the end of the first cycle (which maps what
 * stays for good, Wine's own DLLs among them) to the end of the last one
 * must stay under LIMIT bytes a cycle. A TLS index left behind costs almost
 * no memory, but a process has only 1088 of them: as many must be free after
 * the last cycle as after the first.
 *   unload_cycles <dll> <database> [cycles]
 * Prints the private bytes and the free TLS indexes after the first and the
 * last cycle on standard error (standard output has the library's trace
 * lines); exits 0 when every answer was right and neither grew.
 *
 * With "session" last, each cycle writes in a batch of a session
 * (OpenSession, BeginBatch, CommitBatch, CloseSession), and every seventh
 * frees the DLL with its session still open and a write uncommitted in the
 * batch: the unload must close it (the next cycle's batch takes the lock at
 * once) and roll the write back (the next cycle reads it as absent).
 *   unload_cycles <dll> <database> [cycles] [session] */
#include <windows.h>
#include <psapi.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define LIMIT 1024

typedef int(__cdecl *SetPropertyValueFn)(const char *, const char *, const char *);
typedef int(__cdecl *GetPropertyValueFn)(char *, const char *, const char *);
typedef int(__cdecl *GetMimeTypesFn)(char *, const char *, int);
typedef int(__cdecl *ModifyLinkFn)(int, const char *, char **);
typedef int(__cdecl *PathFn)(const char *);

static int with_session = 0;

/* The commit charge, which Windows also reports as PrivateUsage; Wine 8
 * leaves PrivateUsage at a fixed value and tracks only this one. */
static SIZE_T private_bytes(void) {
  PROCESS_MEMORY_COUNTERS counters;
  if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) {
    fprintf(stderr, "GetProcessMemoryInfo failed: %lu\n", GetLastError());
    exit(3);
  }
  return counters.PagefileUsage;
}

/* How many TLS indexes the process could still take: all of them taken,
 * counted and given back. */
static int free_tls_indexes(void) {
  static DWORD taken[TLS_MINIMUM_AVAILABLE + 1024];
  int count = 0;
  int k;
  while (count < (int)(sizeof taken / sizeof taken[0]) &&
         (taken[count] = TlsAlloc()) != TLS_OUT_OF_INDEXES) {
    ++count;
  }
  for (k = 0; k < count; ++k) TlsFree(taken[k]);
  return count;
}

/* A session function of a cycle: 0 when it answered as it should, 2 for
 * the commit that a seventh cycle leaves undone. */
static int session_step(HMODULE dll, const char *db, int n, const char *step) {
  char name[32];
  char read_back[500]; /* TVX_SHORT_OUTPUT_LIMIT */
  GetPropertyValueFn get =
      (GetPropertyValueFn)(void (*)(void))GetProcAddress(dll, "GetPropertyValue");
  SetPropertyValueFn set =
      (SetPropertyValueFn)(void (*)(void))GetProcAddress(dll, "SetPropertyValue");
  PathFn f = (PathFn)(void (*)(void))GetProcAddress(dll, step);
  if (f == NULL || get == NULL || set == NULL) return 1;
  if (strcmp(step, "BeginBatch") == 0 && n > 1 && (n - 1) % 7 == 0) {
    /* The write that the last unload left uncommitted is not there. */
    snprintf(name, sizeof name, "uncommitted%d", n - 1);
    if (get(read_back, name, db) != 0 || read_back[0] != '\0') return 1;
  }
  if (strcmp(step, "CommitBatch") == 0 && n % 7 == 0) {
    /* Left open instead, with a write in the batch for the unload to undo. */
    snprintf(name, sizeof name, "uncommitted%d", n);
    return set(name, "left in the batch", db) > 0 ? 2 : 1;
  }
  return f(db) == 0 ? 0 : 1;
}

/* One cycle; 0 when the value read back is the one written. */
static int cycle(const char *dll_path, const char *db, int n) {
  char name[32];
  char value[32];
  char read_back[500]; /* TVX_SHORT_OUTPUT_LIMIT */
  static char mimes[10000]; /* TVX_OUTPUT_LIMIT */
  char owner[] = "host";
  char empty[] = "";
  /* TUserID, Security, LocalPath, then the rest empty */
  char *item[13] = {owner, empty, value, empty, empty, empty, empty,
                    empty, empty, empty, empty, empty, empty};
  const int no_row = 1000000 + n;
  HMODULE dll = LoadLibraryA(dll_path);
  SetPropertyValueFn set;
  GetPropertyValueFn get;
  GetMimeTypesFn mime_types;
  ModifyLinkFn modify_link;
  int ok;
  if (dll == NULL) {
    fprintf(stderr, "cycle %d: LoadLibraryA failed: %lu\n", n, GetLastError());
    return 1;
  }
  set = (SetPropertyValueFn)(void (*)(void))GetProcAddress(dll, "SetPropertyValue");
  get = (GetPropertyValueFn)(void (*)(void))GetProcAddress(dll, "GetPropertyValue");
  mime_types = (GetMimeTypesFn)(void (*)(void))GetProcAddress(dll, "GetMimeTypes");
  modify_link = (ModifyLinkFn)(void (*)(void))GetProcAddress(dll, "ModifyLink");
  snprintf(name, sizeof name, "cycle%d", n);
  snprintf(value, sizeof value, "value %d", n);
  ok = !with_session || (session_step(dll, db, n, "OpenSession") == 0 &&
                         session_step(dll, db, n, "BeginBatch") == 0);
  ok = ok && set != NULL && get != NULL && set(name, value, db) > 0 &&
       get(read_back, name, db) == 0 && strcmp(read_back, value) == 0 && mime_types != NULL &&
       mime_types(mimes, db, 0) == 0 && mimes[0] != '\0' && modify_link != NULL &&
       (n % 10 != 0 || modify_link(no_row, db, item) == no_row);
  if (ok && with_session) {
    /* Every seventh cycle leaves its session open, a write in its batch. */
    const int left = session_step(dll, db, n, "CommitBatch");
    if (left == 2) {
      snprintf(name, sizeof name, "uncommitted%d", n);
      ok = get(read_back, name, db) == 0 && read_back[0] != '\0';
    } else {
      ok = left == 0 && session_step(dll, db, n, "CloseSession") == 0;
    }
  }
  if (!FreeLibrary(dll)) ok = 0;
  if (!ok) fprintf(stderr, "cycle %d: %s was not read back\n", n, name);
  return !ok;
}

int main(int argc, char **argv) {
  int cycles = 400;
  SIZE_T first;
  SIZE_T last;
  int first_free;
  int last_free;
  double per_cycle;
  int n;
  if (argc < 3) {
    fprintf(stderr, "usage: unload_cycles <dll> <database> [cycles] [session]\n");
    return 2;
  }
  if (argc > 3) cycles = atoi(argv[3]);
  with_session = argc > 4 && strcmp(argv[4], "session") == 0;
  if (cycles < 2) return 2;
  if (cycle(argv[1], argv[2], 1) != 0) return 1;
  first = private_bytes();
  first_free = free_tls_indexes();
  for (n = 2; n <= cycles; ++n) {
    if (cycle(argv[1], argv[2], n) != 0) return 1;
  }
  last = private_bytes();
  last_free = free_tls_indexes();
  per_cycle = ((double)last - (double)first) / (cycles - 1);
  fprintf(stderr,
          "private bytes after cycle 1: %lu, after cycle %d: %lu, %.1f a cycle; "
          "free TLS indexes %d, then %d\n",
          (unsigned long)first, cycles, (unsigned long)last, per_cycle,
          first_free, last_free);
  if (last_free < first_free) return 5;
  return per_cycle < LIMIT ? 0 : 4;
}
