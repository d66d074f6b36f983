/* The clock test shim, preloaded (LD_PRELOAD) into the real program by the
 * end-to-end tests so that a run which sets the clock leaves this machine's
 * clock alone. clock_settime and settimeofday succeed without reaching the
 * kernel, after appending one line to the file named by QUORVANE_SHIM_RECORD:
 *
 *   CALL CLOCK REQUESTED_S REQUESTED_NS MONOTONIC_S MONOTONIC_NS REALTIME_S REALTIME_NS WALL_READS
 *
 * CALL is clock_settime or settimeofday, CLOCK the clock id (CLOCK_REALTIME
 * for settimeofday), REQUESTED the time asked for (UTC, seconds since
 * 1970-01-01), MONOTONIC and REALTIME this machine's clocks at the moment of
 * the call, WALL_READS the number of wall-clock reads shifted so far (see
 * below; 0 when none is). Without the variable, or when the record cannot be
 * written, the call fails with EPERM: a test never passes on a call it did
 * not see.
 *
 * A faked wall clock: with QUORVANE_SHIM_WALL_CLOCK_OFFSET=SECONDS (a whole
 * number, negative for the past), every read of the wall clock through
 * clock_gettime (CLOCK_REALTIME and CLOCK_REALTIME_COARSE), time and
 * gettimeofday answers this machine's CLOCK_REALTIME plus that offset. The
 * monotonic clocks stay as they are, and so does REALTIME in the record. An
 * offset rather than a fixed instant keeps every process given the same value
 * on one clock, and lets that clock go on.
 *
 * It reaches neither a static binary, nor a raw syscall(), nor a binary with
 * file capabilities (the loader ignores LD_PRELOAD there): run the program
 * without CAP_SYS_TIME as well, so that a call the shim misses still fails.
 * Neither does it reach a read the C library makes inside itself, nor one
 * through the vDSO that bypasses the exported functions. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#define SHIM_EXPORT __attribute__((visibility("default")))

typedef int (*ClockGettime)(clockid_t, struct timespec*);

/* The C library's clock_gettime (through the vDSO where it can), or the
 * system call itself when the loader cannot name it. */
static int RealClockGettime(clockid_t clock, struct timespec* time) {
  static ClockGettime cached = NULL; /* threads racing here all find the same */
  ClockGettime real = __atomic_load_n(&cached, __ATOMIC_ACQUIRE);
  if (real == NULL) {
    void* found = dlsym(RTLD_NEXT, "clock_gettime");
    if (found != NULL) memcpy(&real, &found, sizeof real);
    __atomic_store_n(&cached, real, __ATOMIC_RELEASE);
  }
  if (real != NULL) return real(clock, time);
  return (int)syscall(SYS_clock_gettime, clock, time);
}

static long long wall_reads = 0;

/* The wall-clock offset in seconds, and whether one is set; read afresh on
 * each call (the environment may change while the process runs). */
static int WallClockOffset(long long* seconds) {
  const char* text = getenv("QUORVANE_SHIM_WALL_CLOCK_OFFSET");
  if (text == NULL || text[0] == '\0') return 0;
  char* end = NULL;
  errno = 0;
  long long value = strtoll(text, &end, 10);
  if (errno != 0 || *end != '\0') return 0;
  *seconds = value;
  return 1;
}

static int IsWallClock(clockid_t clock) {
  return clock == CLOCK_REALTIME || clock == CLOCK_REALTIME_COARSE;
}

/* This machine's wall clock, shifted when an offset is set. */
static int WallClock(clockid_t clock, struct timespec* time) {
  int saved_errno = errno;
  long long offset = 0;
  int shifted = WallClockOffset(&offset);
  errno = saved_errno;
  if (RealClockGettime(clock, time) != 0) return -1;
  if (shifted) {
    time->tv_sec += (time_t)offset;
    __atomic_add_fetch(&wall_reads, 1, __ATOMIC_RELAXED);
  }
  return 0;
}

static int Record(const char* call, clockid_t clock, long long seconds, long nanoseconds) {
  const char* path = getenv("QUORVANE_SHIM_RECORD");
  if (path == NULL || path[0] == '\0') {
    errno = EPERM;
    return -1;
  }
  struct timespec monotonic;
  struct timespec realtime;
  RealClockGettime(CLOCK_MONOTONIC, &monotonic);
  RealClockGettime(CLOCK_REALTIME, &realtime);
  char line[256];
  int length = snprintf(line, sizeof line, "%s %d %lld %ld %lld %ld %lld %ld %lld\n", call,
                        (int)clock, seconds, nanoseconds, (long long)monotonic.tv_sec,
                        monotonic.tv_nsec, (long long)realtime.tv_sec, realtime.tv_nsec,
                        __atomic_load_n(&wall_reads, __ATOMIC_RELAXED));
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

SHIM_EXPORT int clock_gettime(clockid_t clock, struct timespec* time) {
  if (!IsWallClock(clock)) return RealClockGettime(clock, time);
  return WallClock(clock, time);
}

SHIM_EXPORT time_t time(time_t* result) {
  struct timespec now;
  if (WallClock(CLOCK_REALTIME, &now) != 0) return (time_t)-1;
  if (result != NULL) *result = now.tv_sec;
  return now.tv_sec;
}

/* Declared with `time` never null; the zone argument is obsolete and left
 * alone, as the C library leaves it. */
SHIM_EXPORT int gettimeofday(struct timeval* time, void* zone) {
  (void)zone;
  struct timespec now;
  if (WallClock(CLOCK_REALTIME, &now) != 0) return -1;
  time->tv_sec = now.tv_sec;
  time->tv_usec = (suseconds_t)(now.tv_nsec / 1000);
  return 0;
}
