/* Another process that writes through the library while the tool works:
 * adds the groups g00001, g00002, ... of alice, one AddGroup call each (every
 * call opens and closes the file), until the file STOP exists.
 *   group_writer DB STOP
 * Paths relative to the working folder keep to ASCII, so the narrow command
 * line carries them on Windows too. Exits 1 when a call answers anything but
 * the next GroupID. */
#include <stdio.h>

#include "tolvexstore.h"

int main(int argc, char **argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: group_writer DB STOP\n");
    return 2;
  }
  for (int k = 1;; ++k) {
    FILE *stop = fopen(argv[2], "rb");
    if (stop != NULL) {
      fclose(stop);
      return 0;
    }
    char owner[] = "alice";
    char name[16];
    snprintf(name, sizeof name, "g%05d", k);
    char *group[] = {owner, name};
    const int id = AddGroup(argv[1], group);
    if (id != k) {
      fprintf(stderr, "AddGroup %s answered %d\n", name, id);
      return 1;
    }
  }
}
