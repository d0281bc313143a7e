/* Time a few exports of a Windows DLL under Wine, to compare builds of it:
 * a write (SetPropertyValue), a single value (GetPropertyValue), a result
 * text of every row of a table (GetMimeTypes) and the schema check, each
 * called ROUNDS times on one database. Prints microseconds a call.
 *   windows_calls <dll> <database with the reference schema> [rounds]
 * Built with the mingw-w64 compiler of the DLL's architecture:
 *   i686-w64-mingw32-gcc -O2 bench/windows_calls.c -o windows_calls.exe */
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>

typedef int(__cdecl *SetFn)(const char *, const char *, const char *);
typedef int(__cdecl *GetFn)(char *, const char *, const char *);
typedef int(__cdecl *TextFn)(char *, const char *, int);
typedef int(__cdecl *VerifyFn)(const char *);

static char text[100000];

static double now_us(void) {
  LARGE_INTEGER t, f;
  QueryPerformanceCounter(&t);
  QueryPerformanceFrequency(&f);
  return (double)t.QuadPart * 1e6 / (double)f.QuadPart;
}

int main(int argc, char **argv) {
  HMODULE dll;
  SetFn set;
  GetFn get;
  TextFn mimes;
  VerifyFn verify;
  int rounds = 2000;
  int i;
  double t0, t1, t2, t3, t4;
  if (argc < 3) return 2;
  if (argc > 3) rounds = atoi(argv[3]);
  dll = LoadLibraryA(argv[1]);
  if (dll == NULL) return 1;
  set = (SetFn)(void (*)(void))GetProcAddress(dll, "SetPropertyValue");
  get = (GetFn)(void (*)(void))GetProcAddress(dll, "GetPropertyValue");
  mimes = (TextFn)(void (*)(void))GetProcAddress(dll, "GetMimeTypes");
  verify = (VerifyFn)(void (*)(void))GetProcAddress(dll, "VerifyLocalDBSchema");
  if (set == NULL || get == NULL || mimes == NULL || verify == NULL) return 1;
  t0 = now_us();
  for (i = 0; i < rounds; ++i) {
    char name[32];
    snprintf(name, sizeof name, "p%d", i);
    if (set(name, "value", argv[2]) <= 0) return 3;
  }
  t1 = now_us();
  for (i = 0; i < rounds; ++i) {
    if (get(text, "p1", argv[2]) != 0) return 4;
  }
  t2 = now_us();
  for (i = 0; i < rounds; ++i) {
    int n = mimes(text, argv[2], 0);
    if (n > 0 && (n >= (int)sizeof text || mimes(text, argv[2], 1) != 0)) return 5;
  }
  t3 = now_us();
  for (i = 0; i < rounds; ++i) {
    if (verify(argv[2]) != 1) return 6;
  }
  t4 = now_us();
  fprintf(stderr, "SetPropertyValue %.1f us, GetPropertyValue %.1f us, GetMimeTypes %.1f us, "
          "VerifyLocalDBSchema %.1f us\n", (t1 - t0) / rounds, (t2 - t1) / rounds,
          (t3 - t2) / rounds, (t4 - t3) / rounds);
  FreeLibrary(dll);
  return 0;
}
