/* Stands in for ws2_32.dll in the Windows suite: every entry point the socket
 * stack looks up, with a host-name lookup that answers from the name it is
 * given (nothing is ever asked of a name server):
 *   "answer.test"       one IPv4 address, 10.1.2.3;
 *   "error-<N>.test"    fails, and WSAGetLastError() then gives N (0 too);
 *   anything else       fails with 11001.
 * The other calls start and stop, and fail everything else with 10045. The
 * types are written out here instead of taken from the Winsock headers,
 * which declare these names as imports. */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#define FAKE_EXPORT __declspec(dllexport)

enum { kNotSupported = 10045, kHostNotFound = 11001 };

/* Laid out as Winsock's struct hostent. */
struct FakeHostent {
  char* h_name;
  char** h_aliases;
  short h_addrtype;
  short h_length;
  char** h_addr_list;
};

static int last_error = 0;
static char answer_name[] = "answer.test";
static char answer_address[4] = {10, 1, 2, 3};
static char* answer_addresses[] = {answer_address, NULL};
static char* no_aliases[] = {NULL};
static struct FakeHostent answer = {answer_name, no_aliases, 2 /* AF_INET */, 4, answer_addresses};

static int Fails(void) {
  last_error = kNotSupported;
  return -1;
}

FAKE_EXPORT int WSAStartup(uint16_t version, void* data);
FAKE_EXPORT int WSACleanup(void);
FAKE_EXPORT int WSAGetLastError(void);
FAKE_EXPORT int WSAPoll(void* entries, unsigned long count, int timeout);
FAKE_EXPORT uintptr_t socket(int family, int type, int protocol);
FAKE_EXPORT int bind(uintptr_t s, const void* address, int length);
FAKE_EXPORT int connect(uintptr_t s, const void* address, int length);
FAKE_EXPORT int listen(uintptr_t s, int backlog);
FAKE_EXPORT uintptr_t accept(uintptr_t s, void* address, int* length);
FAKE_EXPORT int recv(uintptr_t s, char* buffer, int length, int flags);
FAKE_EXPORT int send(uintptr_t s, const char* buffer, int length, int flags);
FAKE_EXPORT int shutdown(uintptr_t s, int how);
FAKE_EXPORT int closesocket(uintptr_t s);
FAKE_EXPORT struct FakeHostent* gethostbyname(const char* name);
FAKE_EXPORT int getsockname(uintptr_t s, void* address, int* length);
FAKE_EXPORT int setsockopt(uintptr_t s, int level, int name, const char* value, int length);

int WSAStartup(uint16_t version, void* data) {
  (void)version;
  (void)data;
  return 0;
}
int WSACleanup(void) { return 0; }
int WSAGetLastError(void) { return last_error; }
int WSAPoll(void* entries, unsigned long count, int timeout) {
  (void)entries;
  (void)count;
  (void)timeout;
  return Fails();
}
uintptr_t socket(int family, int type, int protocol) {
  (void)family;
  (void)type;
  (void)protocol;
  Fails();
  return ~(uintptr_t)0; /* INVALID_SOCKET */
}
int bind(uintptr_t s, const void* address, int length) {
  (void)s;
  (void)address;
  (void)length;
  return Fails();
}
int connect(uintptr_t s, const void* address, int length) {
  (void)s;
  (void)address;
  (void)length;
  return Fails();
}
int listen(uintptr_t s, int backlog) {
  (void)s;
  (void)backlog;
  return Fails();
}
uintptr_t accept(uintptr_t s, void* address, int* length) {
  (void)s;
  (void)address;
  (void)length;
  Fails();
  return ~(uintptr_t)0;
}
int recv(uintptr_t s, char* buffer, int length, int flags) {
  (void)s;
  (void)buffer;
  (void)length;
  (void)flags;
  return Fails();
}
int send(uintptr_t s, const char* buffer, int length, int flags) {
  (void)s;
  (void)buffer;
  (void)length;
  (void)flags;
  return Fails();
}
int shutdown(uintptr_t s, int how) {
  (void)s;
  (void)how;
  return Fails();
}
int closesocket(uintptr_t s) {
  (void)s;
  return Fails();
}
int getsockname(uintptr_t s, void* address, int* length) {
  (void)s;
  (void)address;
  (void)length;
  return Fails();
}
int setsockopt(uintptr_t s, int level, int name, const char* value, int length) {
  (void)s;
  (void)level;
  (void)name;
  (void)value;
  (void)length;
  return Fails();
}

struct FakeHostent* gethostbyname(const char* name) {
  static const char kErrorPrefix[] = "error-";
  if (strcmp(name, answer_name) == 0) {
    last_error = 0;
    return &answer;
  }
  if (strncmp(name, kErrorPrefix, sizeof kErrorPrefix - 1) == 0) {
    last_error = atoi(name + sizeof kErrorPrefix - 1);
  } else {
    last_error = kHostNotFound;
  }
  return NULL;
}
