/* Stands in for the GTK box plugin: appends "kind|caption|text" to the file
 * named by QUORVANE_FAKE_BOX_RECORD and returns QUORVANE_FAKE_BOX_RESULT
 * (0 when unset). */
#include <stdio.h>
#include <stdlib.h>

#include "platform/box_plugin.h"

__attribute__((visibility("default"))) int quorvane_show_box(const char* caption, const char* text,
                                                             int kind);

int quorvane_show_box(const char* caption, const char* text, int kind) {
  const char* record = getenv("QUORVANE_FAKE_BOX_RECORD");
  const char* result = getenv("QUORVANE_FAKE_BOX_RESULT");
  if (record != NULL) {
    FILE* file = fopen(record, "a");
    if (file != NULL) {
      fprintf(file, "%d|%s|%s\n", kind, caption, text);
      fclose(file);
    }
  }
  return result != NULL ? atoi(result) : 0;
}
