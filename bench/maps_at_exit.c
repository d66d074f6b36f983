/* Preloaded beside the clock shim: when the process ends, copies its memory
 * map (/proc/self/maps) to the file named by QUORVANE_BENCH_MAPS, so that the
 * benchmark can see which libraries a whole run had mapped. A library loaded
 * with dlopen and closed again before the end escapes this; the benchmark's
 * LD_DEBUG=libs pass sees those. */
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

__attribute__((destructor)) static void CopyMaps(void) {
  const char* path = getenv("QUORVANE_BENCH_MAPS");
  if (path == NULL || path[0] == '\0') return;
  int in = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  int out = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (in >= 0 && out >= 0) {
    char buffer[8192];
    ssize_t n;
    while ((n = read(in, buffer, sizeof buffer)) > 0) {
      if (write(out, buffer, (size_t)n) != n) break;
    }
  }
  if (in >= 0) close(in);
  if (out >= 0) close(out);
}
