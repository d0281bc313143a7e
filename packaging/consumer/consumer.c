/* Stores a property in a database made by the installed tool and reads it
 * back through the installed library. */
#include <stdio.h>
#include <string.h>

#include <tolvexstore.h>

int main(int argc, char **argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: consumer DATABASE PROPERTY\n");
    return 2;
  }
  const char *db = argv[1];
  const char *name = argv[2];
  char value[TVX_SHORT_OUTPUT_LIMIT];
  if (VerifyLocalDBSchema(db) != 1) {
    fprintf(stderr, "consumer: %s lacks the required tables\n", db);
    return 1;
  }
  if (SetPropertyValue(name, "  built against the installed tree  ", db) <= 0 ||
      GetPropertyValue(value, name, db) != 0 ||
      strcmp(value, "built against the installed tree") != 0) {
    fprintf(stderr, "consumer: the property did not come back\n");
    return 1;
  }
  fprintf(stderr, "consumer: %s = %s\n", name, value);
  return 0;
}
