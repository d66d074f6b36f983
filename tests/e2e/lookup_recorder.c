/* Preloaded (LD_PRELOAD) into the real program by the hermetic lookup tests:
 * getaddrinfo appends the name it is asked for, one a line, to the file named
 * by QUORVANE_LOOKUP_RECORD, then hands the call on to the C library. It shows
 * the name exactly as the program passed it, also one the C library refuses
 * to put on the wire (a name with a blank never becomes a DNS query). */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <netdb.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#define RECORDER_EXPORT __attribute__((visibility("default")))

typedef int (*GetAddrInfo)(const char*, const char*, const struct addrinfo*, struct addrinfo**);

RECORDER_EXPORT int getaddrinfo(const char* node, const char* service, const struct addrinfo* hints,
                                struct addrinfo** result) {
  const char* path = getenv("QUORVANE_LOOKUP_RECORD");
  if (path != NULL && path[0] != '\0') {
    int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) {
      const char* name = node != NULL ? node : "(null)";
      if (write(fd, name, strlen(name)) < 0 || write(fd, "\n", 1) < 0) {
        /* The test then misses the name and fails. */
      }
      close(fd);
    }
  }
  GetAddrInfo next;
  void* found = dlsym(RTLD_NEXT, "getaddrinfo");
  memcpy(&next, &found, sizeof next); /* POSIX's way from an object pointer to a function's */
  if (next == NULL) return EAI_SYSTEM;
  return next(node, service, hints, result);
}
