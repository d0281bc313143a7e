/* A host program that links the DLL through an import library and nothing
 * else: no C runtime, so the one source builds alike with clang in MSVC mode
 * against tolvexstore.lib and with MinGW against libtolvexstore.dll.a.
 *
 * It works on consumer.db of the current directory, made from the reference
 * schema, and calls the exports by their plain names with the caller-cleans
 * convention: a wrong convention would unbalance the stack within a few
 * calls. Without a runtime it cannot print, so the exit code says which
 * check failed (the numbers below), 0 when all held.
 *
 * Big buffers are static: a large stack frame would call the runtime's stack
 * probe. Built without optimisation, so that no loop becomes a call to
 * memset. */
#include <tolvexstore.h>

#define HS "\x1c"
#define RS "\x1d"
#define FS "\x1e"
#define LONG_NAME 12000

static const char kDb[] = "consumer.db";
/* Both groups up to the second one's name. */
static const char kTwoGroups[] = "3" HS "2" HS "1" FS "alice" FS "Family" RS "2" FS "alice" FS;
static char text[LONG_NAME + 100];
static char long_name[LONG_NAME + 1];

static int length(const char *s) {
  int n = 0;
  while (s[n] != '\0') ++n;
  return n;
}

static int same(const char *a, const char *b) {
  while (*a != '\0' && *a == *b) {
    ++a;
    ++b;
  }
  return *a == *b;
}

static int starts_with(const char *s, const char *prefix) {
  while (*prefix != '\0') {
    if (*s++ != *prefix++) return 0;
  }
  return 1;
}

static int ends_with(const char *s, const char *suffix) {
  int n = length(s);
  int m = length(suffix);
  return n >= m && same(s + n - m, suffix);
}

int consumer_main(void) {
  char owner[] = "Alice";
  char friends[] = "Friends";
  char *group[2];
  char asked[] = "ALICE";
  int needed;
  int i;

  TestEmbeddedDB();
  if (VerifyLocalDBSchema(kDb) != 1) return 10;

  /* A value is trimmed on the way in. */
  if (SetPropertyValue("consumer", "  through the import library  ", kDb) <= 0) return 20;
  if (GetPropertyValue(text, "consumer", kDb) != 0) return 21;
  if (!same(text, "through the import library")) return 22;

  /* The owner in the record is lowercased in the caller's own string. */
  group[0] = owner;
  group[1] = friends;
  if (AddGroup(kDb, group) != 1) return 30;
  if (!same(owner, "alice")) return 31;
  if (IsGroupNameAvailable("alice", "Friends", kDb) != 0) return 32;
  if (IsGroupNameAvailable("alice", "Others", kDb) != 1) return 33;

  if (GetGroupsByOwner(text, asked, kDb, 0) != 0) return 40;
  if (!same(asked, "alice")) return 41;
  if (!same(text, "3" HS "1" HS "1" FS "alice" FS "Friends")) return 42;

  /* The size query: a text longer than the limit empties the buffer and
   * gives its length, then comes whole into a buffer one byte longer. */
  for (i = 0; i < LONG_NAME; ++i) long_name[i] = 'n';
  group[1] = long_name;
  if (AddGroup(kDb, group) != 2) return 50;
  if (RenameGroup(1, "Family", kDb) != 1) return 51;
  needed = GetGroupsByOwner(text, owner, kDb, 0);
  if (needed != length(kTwoGroups) + LONG_NAME) return 52;
  if (text[0] != '\0') return 53;
  if (GetGroupsByOwner(text, owner, kDb, 1) != 0) return 54;
  if (length(text) != needed) return 55;
  if (!starts_with(text, kTwoGroups) || !ends_with(text, "nnnn")) return 56;
  return 0;
}
