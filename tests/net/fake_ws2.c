/* Stands in for ws2_32.dll in the Windows suite: every entry point the socket
 * stack looks up, with a host-name lookup (getaddrinfo) that answers from the
 * name it is given (nothing is ever asked of a name server):
 *   "answer.test"       one IPv4 address, 10.1.2.3;
 *   "two.test"          2001:db8::1 (scope 5), then 10.1.2.3;
 *   "error-<N>.test"    returns N (0 too: success with no answer at all);
 *   anything else       fails with 11001.
 * The other calls start and stop, and fail everything else with 10045. The
 * types are written out here instead of taken from the Winsock headers,
 * which declare these names as imports. */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#define FAKE_EXPORT __declspec(dllexport)

enum { kNotSupported = 10045, kHostNotFound = 11001 };

/* Laid out as Winsock's struct addrinfo and its two address records
 * (x86-64; AF_INET 2, AF_INET6 23). */
struct FakeAddrinfo {
  int ai_flags;
  int ai_family;
  int ai_socktype;
  int ai_protocol;
  size_t ai_addrlen;
  char* ai_canonname;
  void* ai_addr;
  struct FakeAddrinfo* ai_next;
};
struct FakeSockaddrIn {
  uint16_t family;
  uint16_t port;
  unsigned char address[4];
  char zero[8];
};
struct FakeSockaddrIn6 {
  uint16_t family;
  uint16_t port;
  uint32_t flow;
  unsigned char address[16];
  uint32_t scope;
};

static int last_error = 0;
static struct FakeSockaddrIn answer_ipv4 = {2, 0, {10, 1, 2, 3}, {0}};
static struct FakeSockaddrIn6 answer_ipv6 = {
    23, 0, 0, {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 5};
static struct FakeAddrinfo answer_one = {0, 2, 1, 6, sizeof answer_ipv4, NULL, &answer_ipv4, NULL};
static struct FakeAddrinfo answer_second = {0,   2, 1, 6, sizeof answer_ipv4, NULL, &answer_ipv4,
                                            NULL};
static struct FakeAddrinfo answer_two = {
    0, 23, 1, 6, sizeof answer_ipv6, NULL, &answer_ipv6, &answer_second};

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
FAKE_EXPORT int getaddrinfo(const char* name, const char* service, const void* hints,
                            struct FakeAddrinfo** result);
FAKE_EXPORT void freeaddrinfo(struct FakeAddrinfo* answer);
FAKE_EXPORT int getsockname(uintptr_t s, void* address, int* length);
FAKE_EXPORT int getpeername(uintptr_t s, void* address, int* length);
FAKE_EXPORT int setsockopt(uintptr_t s, int level, int name, const char* value, int length);
FAKE_EXPORT int getsockopt(uintptr_t s, int level, int name, char* value, int* length);
FAKE_EXPORT int ioctlsocket(uintptr_t s, long command, unsigned long* argument);
FAKE_EXPORT int select(int count, void* readable, void* writable, void* failed, const void* limit);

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

int getpeername(uintptr_t s, void* address, int* length) {
  (void)s;
  (void)address;
  (void)length;
  return Fails();
}
int getsockopt(uintptr_t s, int level, int name, char* value, int* length) {
  (void)s;
  (void)level;
  (void)name;
  (void)value;
  (void)length;
  return Fails();
}
int ioctlsocket(uintptr_t s, long command, unsigned long* argument) {
  (void)s;
  (void)command;
  (void)argument;
  return Fails();
}
int select(int count, void* readable, void* writable, void* failed, const void* limit) {
  (void)count;
  (void)readable;
  (void)writable;
  (void)failed;
  (void)limit;
  return Fails();
}

int getaddrinfo(const char* name, const char* service, const void* hints,
                struct FakeAddrinfo** result) {
  static const char kErrorPrefix[] = "error-";
  (void)service;
  (void)hints;
  *result = NULL;
  if (strcmp(name, "answer.test") == 0) {
    *result = &answer_one;
    return 0;
  }
  if (strcmp(name, "two.test") == 0) {
    *result = &answer_two;
    return 0;
  }
  if (strncmp(name, kErrorPrefix, sizeof kErrorPrefix - 1) == 0) {
    return atoi(name + sizeof kErrorPrefix - 1);
  }
  return kHostNotFound;
}
void freeaddrinfo(struct FakeAddrinfo* answer) { (void)answer; }
