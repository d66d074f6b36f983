/* minimal_client ADDRESS: the least a C program does for the job Quorvane
 * does, as the floor of the side-by-side benchmark. Two connections to
 * ADDRESS:37 (a dotted IPv4 address, no lookup), each socket bound to any
 * local address before its connect as Quorvane binds its own: the first read
 * until the server closes, the second until it has sent its 4 bytes. The
 * count (RFC 868: seconds since 1900-01-01 00:00 UTC, first byte most
 * significant) becomes local wall-clock fields and back, with the zone's
 * offset of this moment, and the clock is asked for that instant with
 * clock_settime. Prints ":o)" when the call succeeded, ":o(" otherwise.
 *
 * No time limits, no error texts, no privilege handling: a floor, not a
 * client to use. Run it as the benchmark runs Quorvane, without CAP_SYS_TIME
 * and with the clock shim preloaded, so its clock call is refused or recorded
 * exactly as Quorvane's is. */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdint.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

/* 1900-01-01 to 1970-01-01: 70 years, 17 of them leap years. */
#define SECONDS_1900_TO_1970 ((70u * 365u + 17u) * 86400u)

/* Reads from a fresh bound connection: until the close when `to_close`,
 * otherwise until 4 bytes are there. Returns the bytes read, -1 on failure. */
static int Exchange(const struct sockaddr_in* server, int to_close, unsigned char count[4]) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) return -1;
  struct sockaddr_in any = {.sin_family = AF_INET};
  int got = 0;
  if (bind(fd, (const struct sockaddr*)&any, sizeof any) == 0 &&
      connect(fd, (const struct sockaddr*)server, sizeof *server) == 0) {
    unsigned char buffer[512];
    for (;;) {
      ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      for (ssize_t i = 0; i < n && got < 4; ++i) count[got++] = buffer[i];
      if (!to_close && got == 4) break;
    }
  } else {
    got = -1;
  }
  close(fd);
  return got;
}

int main(int argc, char** argv) {
  struct sockaddr_in server = {.sin_family = AF_INET, .sin_port = htons(37)};
  if (argc < 2 || inet_pton(AF_INET, argv[1], &server.sin_addr) != 1) return 2;
  unsigned char count[4];
  int clock_set = 0;
  if (Exchange(&server, 1, count) >= 0 && Exchange(&server, 0, count) == 4) {
    uint32_t seconds = (uint32_t)count[0] << 24 | (uint32_t)count[1] << 16 |
                       (uint32_t)count[2] << 8 | count[3];
    time_t utc = (time_t)(seconds - SECONDS_1900_TO_1970);
    struct tm local;
    if (seconds != 0 && localtime_r(&utc, &local) != NULL) {
      /* The local fields back to UTC with the offset of this moment. */
      time_t now = time(NULL);
      struct tm zone_now;
      localtime_r(&now, &zone_now);
      struct timespec wanted = {.tv_sec = timegm(&local) - zone_now.tm_gmtoff};
      clock_set = clock_settime(CLOCK_REALTIME, &wanted) == 0;
    }
  }
  static const char kSet[] = ":o)\n";
  static const char kNotSet[] = ":o(\n";
  ssize_t written = clock_set ? write(STDOUT_FILENO, kSet, 4) : write(STDOUT_FILENO, kNotSet, 4);
  return written == 4 ? 0 : 1;
}
