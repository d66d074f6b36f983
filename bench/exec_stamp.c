/* exec_stamp FILE PROGRAM [ARGS...]: writes the CLOCK_MONOTONIC time to FILE
 * ("SECONDS.NANOSECONDS") and then becomes PROGRAM by execv, so that the
 * stamp is the moment of the exec; the program keeps this process's id.
 * The clock shim stamps the clock call on the same clock. */
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: exec_stamp FILE PROGRAM [ARGS...]\n");
    return 2;
  }
  FILE* file = fopen(argv[1], "w");
  if (file == NULL) {
    fprintf(stderr, "exec_stamp: %s: %s\n", argv[1], strerror(errno));
    return 2;
  }
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  fprintf(file, "%lld.%09ld\n", (long long)now.tv_sec, now.tv_nsec);
  fclose(file);
  execv(argv[2], argv + 2);
  fprintf(stderr, "exec_stamp: %s: %s\n", argv[2], strerror(errno));
  return 127;
}
