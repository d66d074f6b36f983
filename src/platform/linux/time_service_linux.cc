// Linux backend of the time service client: SetTime of
// org.freedesktop.timedate1 through sd-bus, the D-Bus client of libsystemd,
// loaded with dlopen at the first call. sd-bus rather than GDBus: it is one
// library that every systemd machine already has (libsystemd0, which apt
// itself needs on Debian), its calls are synchronous on the calling thread
// (GDBus starts a worker thread and brings GLib's main loop), and it is the
// client systemd's own timedatectl uses for this very call. The program links
// nothing of it, so its package needs the C library alone.
#include <dlfcn.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/linux/time_service.h"

namespace quorvane {
namespace {

// The few entry points of sd-bus used here, as libsystemd's stable ABI
// (sd-bus.h, exported since libsystemd 221) has them; declared here so that
// building needs no libsystemd-dev.
struct SdBus;
struct SdBusMessage;
struct SdBusError {
  const char* name;
  const char* message;
  int need_free;
};

struct SdBusApi {
  int (*open_system)(SdBus** bus);
  int (*new_method_call)(SdBus* bus, SdBusMessage** message, const char* destination,
                         const char* path, const char* interface, const char* member);
  int (*append)(SdBusMessage* message, const char* types, ...);
  int (*set_allow_interactive_authorization)(SdBusMessage* message, int allow);
  int (*call)(SdBus* bus, SdBusMessage* message, uint64_t timeout_microseconds, SdBusError* error,
              SdBusMessage** reply);
  void (*error_free)(SdBusError* error);
  SdBusMessage* (*message_unref)(SdBusMessage* message);
  SdBus* (*flush_close_unref)(SdBus* bus);
};

constexpr const char* kLibrary = "libsystemd.so.0";
constexpr const char* kService = "org.freedesktop.timedate1";
constexpr const char* kObject = "/org/freedesktop/timedate1";

template <typename Function>
bool Find(void* library, const char* name, Function* function) {
  *function = reinterpret_cast<Function>(dlsym(library, name));
  return *function != nullptr;
}

// Loaded once and kept: libsystemd is not made to be unloaded, and a run asks
// at most once. Null when the library or one of its calls is missing.
const SdBusApi* LoadSdBus() {
  static const SdBusApi* const api = []() -> const SdBusApi* {
    void* library = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return nullptr;
    static SdBusApi found;
    if (!Find(library, "sd_bus_open_system", &found.open_system) ||
        !Find(library, "sd_bus_message_new_method_call", &found.new_method_call) ||
        !Find(library, "sd_bus_message_append", &found.append) ||
        !Find(library, "sd_bus_message_set_allow_interactive_authorization",
              &found.set_allow_interactive_authorization) ||
        !Find(library, "sd_bus_call", &found.call) ||
        !Find(library, "sd_bus_error_free", &found.error_free) ||
        !Find(library, "sd_bus_message_unref", &found.message_unref) ||
        !Find(library, "sd_bus_flush_close_unref", &found.flush_close_unref)) {
      return nullptr;
    }
    return &found;
  }();
  return api;
}

// Each sd-bus object this client makes is released on every way out, with
// the library's own call for its kind.
template <typename Object, Object* (*SdBusApi::*kRelease)(Object*)>
class Owned {
 public:
  explicit Owned(const SdBusApi& api) : api_(api) {}
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  ~Owned() {
    if (object_ != nullptr) (api_.*kRelease)(object_);
  }
  Object** out() { return &object_; }
  Object* get() const { return object_; }

 private:
  const SdBusApi& api_;
  Object* object_ = nullptr;
};
using Bus = Owned<SdBus, &SdBusApi::flush_close_unref>;
using Message = Owned<SdBusMessage, &SdBusApi::message_unref>;

class Error {
 public:
  explicit Error(const SdBusApi& api) : api_(api) {}
  Error(const Error&) = delete;
  Error& operator=(const Error&) = delete;
  ~Error() { api_.error_free(&error_); }
  SdBusError* out() { return &error_; }
  const SdBusError& get() const { return error_; }

 private:
  const SdBusApi& api_;
  SdBusError error_{nullptr, nullptr, 0};
};

std::string ErrnoText(int code) {
  char buffer[256] = {};
  return strerror_r(code, buffer, sizeof buffer);  // GNU: returns its text
}

// "SetTime of org.freedesktop.timedate1: <the service's text> (<error name>)":
// the call, the service's own words, and the name a script can match.
std::string RefusalText(const SdBusError& error, int result) {
  std::string text = error.message != nullptr ? error.message : ErrnoText(-result);
  while (!text.empty() && (text.back() == '.' || text.back() == ' ')) text.pop_back();
  std::string line = std::string("SetTime of ") + kService + ": " + text;
  if (error.name != nullptr) line += std::string(" (") + error.name + ")";
  return line;
}

TimeServiceAnswer Refused(std::string text) {
  return {TimeServiceAnswer::Outcome::kRefused, std::move(text)};
}

}  // namespace

TimeServiceAnswer SetTimeThroughTimeService(int64_t utc_microseconds,
                                            uint64_t timeout_microseconds) {
  const SdBusApi* api = LoadSdBus();
  if (api == nullptr) return {TimeServiceAnswer::Outcome::kUnreachable, kLibrary};
  Bus bus(*api);
  if (int result = api->open_system(bus.out()); result < 0) {
    return {TimeServiceAnswer::Outcome::kUnreachable, "the system bus: " + ErrnoText(-result)};
  }
  Message call(*api);
  int result = api->new_method_call(bus.get(), call.out(), kService, kObject, kService, "SetTime");
  if (result >= 0) result = api->append(call.get(), "xbb", utc_microseconds, 0, 1);
  // polkit may ask for a password only when the caller says it will wait.
  if (result >= 0) result = api->set_allow_interactive_authorization(call.get(), 1);
  if (result < 0) return Refused(std::string("SetTime of ") + kService + ": " + ErrnoText(-result));
  Error error(*api);
  Message reply(*api);
  result = api->call(bus.get(), call.get(), timeout_microseconds, error.out(), reply.out());
  if (result < 0) return Refused(RefusalText(error.get(), result));
  return {TimeServiceAnswer::Outcome::kSet, {}};
}

}  // namespace quorvane
