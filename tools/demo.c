/* A first tour of the library from C: make a database from the reference
 * schema, then call the presentation and settings exports on it. */
#include <sqlite3.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <fcntl.h>
#include <unistd.h>

#include "tolvexstore.h"

#ifdef _WIN32
#define NULL_DEVICE "NUL"
#else
#define NULL_DEVICE "/dev/null"
#endif

/* Returns the whole file as zero-terminated text that the caller must free, or NULL when it cannot
   be opened, memory runs out or fewer bytes arrive than the size promised. */
static char *read_file(const char *path) {
  /* Binary mode keeps the size from ftell equal to the bytes fread delivers; translated line
     endings would make the comparison below fail. */
  FILE *f = fopen(path, "rb");
  if (!f) return NULL;
  fseek(f, 0, SEEK_END);
  long n = ftell(f);
  fseek(f, 0, SEEK_SET);
  char *text = malloc((size_t)n + 1);
  if (text && fread(text, 1, (size_t)n, f) != (size_t)n) {
    free(text);
    text = NULL;
  }
  if (text) text[n] = '\0';
  fclose(f);
  return text;
}

/* Result text with its separators made visible. */
static void show(const char *label, int result, const char *text) {
  printf("%-26s result %d: ", label, result);
  for (const char *p = text; *p; ++p) {
    /* The bytes a, 28, b, 30, c print as "a | b, c". */
    if (*p == 28) fputs(" | ", stdout);
    else if (*p == 29) fputs(" / ", stdout);
    else if (*p == 30) fputs(", ", stdout);
    else putchar(*p);
  }
  putchar('\n');
}

int main(int argc, char **argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s SCHEMA.sql NEW-DATABASE\n", argv[0]);
    return 2;
  }
  const char *db_path = argv[2];
  char *schema = read_file(argv[1]);
  if (!schema) {
    fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  /* Whatever stood at this path is deleted without asking, so that the sample rows go into a new
     database. Having nothing to delete is fine, hence the ignored result. */
  remove(db_path);
  sqlite3 *db = NULL;
  char *error = NULL;
  /* The chain stops at the first failure. If opening fails, error is still NULL and the message
     below comes from sqlite3_errmsg instead. */
  if (sqlite3_open(db_path, &db) != SQLITE_OK ||
      sqlite3_exec(db, schema, NULL, NULL, &error) != SQLITE_OK ||
      sqlite3_exec(db,
                   "INSERT INTO MimeTypes VALUES ('txt','text/plain'),('png','image/png');"
                   "INSERT INTO Templates VALUES (1,'list','<ul>[items]</ul>');"
                   "INSERT INTO TemplateTags VALUES (1,'[items]','item rows');"
                   "INSERT INTO StyleSheets VALUES (1,'plain','body{margin:0}');",
                   NULL, NULL, &error) != SQLITE_OK) {
    fprintf(stderr, "cannot create %s: %s\n", db_path, error ? error : sqlite3_errmsg(db));
    return 1;
  }
  /* The exports take the path and not this connection, so it is closed before they run. */
  sqlite3_close(db);
  free(schema);

  /* Trace lines go to standard output; keep the tour readable. */
  fflush(stdout);
  /* The redirection works on descriptor 1 itself, so it also catches output the library writes;
     the duplicate is kept to undo it later. */
  int saved_stdout = dup(1);
  int devnull = open(NULL_DEVICE, O_WRONLY);
  dup2(devnull, 1);
  char out[TVX_OUTPUT_LIMIT];
  char value[TVX_SHORT_OUTPUT_LIMIT];
  /* Results and texts wait here until standard output is back, since printing now would go to the
     null device. */
  int results[8];
  char texts[8][TVX_OUTPUT_LIMIT];
  results[0] = VerifyLocalDBSchema(db_path);
  snprintf(texts[0], sizeof texts[0], "%s", results[0] ? "all tables present" : "tables missing");
  results[1] = GetMimeTypes(out, db_path, 0);
  /* out and value are reused by later calls, so each text is copied into its own row at once. */
  memcpy(texts[1], out, sizeof out);
  results[2] = GetMimeType(value, "png", db_path, 0);
  memcpy(texts[2], value, sizeof value);
  results[3] = GetTemplate(out, "1", db_path, 0);
  memcpy(texts[3], out, sizeof out);
  results[4] = GetTemplateTags(out, db_path, 0);
  memcpy(texts[4], out, sizeof out);
  results[5] = GetStyleSheet(out, "1", db_path, 0);
  memcpy(texts[5], out, sizeof out);
  results[6] = SetPropertyValue("ShareFolder", "  /home/user/Shared  ", db_path);
  snprintf(texts[6], sizeof texts[6], "new row id");
  results[7] = GetPropertyValue(value, "ShareFolder", db_path);
  memcpy(texts[7], value, sizeof value);
  /* Trace text still buffered has to leave while descriptor 1 points to the null device, or it
     would surface in the tour's output. */
  fflush(stdout);
  dup2(saved_stdout, 1);
  close(devnull);
  close(saved_stdout);
  const char *labels[8] = {"VerifyLocalDBSchema", "GetMimeTypes", "GetMimeType(png)",
                           "GetTemplate(1)", "GetTemplateTags", "GetStyleSheet(1)",
                           "SetPropertyValue", "GetPropertyValue"};
  /* Labels, results and texts are matched by index alone, so a new call needs the same position in
     all three. */
  for (int i = 0; i < 8; ++i) show(labels[i], results[i], texts[i]);
  return 0;
}
