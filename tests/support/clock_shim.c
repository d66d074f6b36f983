/* The clock test shim, preloaded (LD_PRELOAD) into the real program by the
 * end-to-end tests so that a run which sets the clock leaves this machine's
 * clock alone. clock_settime and settimeofday succeed without reaching the
 * kernel, after appending one line to the file named by QUORVANE_SHIM_RECORD:
 *
 *   CALL CLOCK REQUESTED_S REQUESTED_NS MONOTONIC_S MONOTONIC_NS REALTIME_S REALTIME_NS
 *
 * CALL is clock_settime or settimeofday, CLOCK the clock id (CLOCK_REALTIME
 * for settimeofday), REQUESTED the time asked for (UTC, seconds since
 * 1970-01-01), MONOTONIC and REALTIME this machine's clocks at the moment of
 * the call. Without the variable, or when the record cannot be written, the
 * call fails with EPERM: a test never passes on a call it did not see.
 *
 * It reaches neither a static binary, nor a raw syscall(), nor a binary with
 * file capabilities (the loader ignores LD_PRELOAD there): run the program
 * without CAP_SYS_TIME as well, so that a call the shim misses still fails. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#define SHIM_EXPORT __attribute__((visibility("default")))

static int Record(const char* call, clockid_t clock, long long seconds, long nanoseconds) {
  const char* path = getenv("QUORVANE_SHIM_RECORD");
  if (path == NULL || path[0] == '\0') {
    errno = EPERM;
    return -1;
  }
  struct timespec monotonic;
  struct timespec realtime;
  clock_gettime(CLOCK_MONOTONIC, &monotonic);
  clock_gettime(CLOCK_REALTIME, &realtime);
  char line[256];
  int length = snprintf(line, sizeof line, "%s %d %lld %ld %lld %ld %lld %ld\n", call, (int)clock,
                        seconds, nanoseconds, (long long)monotonic.tv_sec, monotonic.tv_nsec,
                        (long long)realtime.tv_sec, realtime.tv_nsec);
  int saved_errno = errno;
  int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  int written = fd >= 0 && length > 0 ? (int)write(fd, line, (size_t)length) : -1;
  if (fd >= 0) close(fd);
  if (written != length) {
    errno = EPERM;
    return -1;
  }
  errno = saved_errno;
  return 0;
}

/* The C library declares `time` never null, as the kernel requires. */
SHIM_EXPORT int clock_settime(clockid_t clock, const struct timespec* time) {
  return Record("clock_settime", clock, (long long)time->tv_sec, time->tv_nsec);
}

SHIM_EXPORT int settimeofday(const struct timeval* time, const struct timezone* zone) {
  (void)zone;
  if (time == NULL) {
    errno = EPERM;  // a zone-only call: nothing to record, nothing to do
    return -1;
  }
  return Record("settimeofday", CLOCK_REALTIME, (long long)time->tv_sec, time->tv_usec * 1000L);
}
