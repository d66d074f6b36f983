// Linux backend of the time service client: SetTime of
// org.freedesktop.timedate1 through sd-bus, the D-Bus client of libsystemd,
// loaded with dlopen at the first call, and driven by hand (sd_bus_process,
// sd_bus_wait) so that one deadline covers the handshake, Hello and the call. sd-bus rather than GDBus: it is one
// library that every systemd machine already has (libsystemd0, which apt
// itself needs on Debian), its calls are synchronous on the calling thread
// (GDBus starts a worker thread and brings GLib's main loop), and it is the
// client systemd's own timedatectl uses for this very call. The program links
// nothing of it, so its package needs the C library alone.
#include <dlfcn.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/posix/time_service.h"

namespace quorvane {
namespace {

// The few entry points of sd-bus used here, as libsystemd's stable ABI
// (sd-bus.h; sd_bus_close_unref since libsystemd 241, the newest of them)
// has them; declared here so that building needs no libsystemd-dev.
struct SdBus;
struct SdBusMessage;
struct SdBusSlot;
struct SdBusError {
  const char* name;
  const char* message;
  int need_free;
};
using SdBusHandler = int (*)(SdBusMessage* message, void* user_data, SdBusError* error);

struct SdBusApi {
  int (*new_bus)(SdBus** bus);
  int (*set_address)(SdBus* bus, const char* address);
  int (*set_bus_client)(SdBus* bus, int client);
  int (*set_method_call_timeout)(SdBus* bus, uint64_t microseconds);
  int (*start)(SdBus* bus);
  int (*is_ready)(SdBus* bus);
  int (*new_method_call)(SdBus* bus, SdBusMessage** message, const char* destination,
                         const char* path, const char* interface, const char* member);
  int (*append)(SdBusMessage* message, const char* types, ...);
  int (*set_allow_interactive_authorization)(SdBusMessage* message, int allow);
  int (*call_async)(SdBus* bus, SdBusSlot** slot, SdBusMessage* message, SdBusHandler handler,
                    void* user_data, uint64_t timeout_microseconds);
  int (*process)(SdBus* bus, SdBusMessage** message);
  int (*wait)(SdBus* bus, uint64_t timeout_microseconds);
  const SdBusError* (*message_get_error)(SdBusMessage* message);
  SdBusMessage* (*message_unref)(SdBusMessage* message);
  SdBus* (*close_unref)(SdBus* bus);
};

constexpr const char* kLibrary = "libsystemd.so.0";
constexpr const char* kService = "org.freedesktop.timedate1";
constexpr const char* kObject = "/org/freedesktop/timedate1";
// sd-bus's own default, where DBUS_SYSTEM_BUS_ADDRESS names none.
constexpr const char* kSystemBusAddress = "unix:path=/run/dbus/system_bus_socket";
// sd-bus's limits on Hello and on the call lie this far past the
// conversation's, so that it is always this client that gives up first.
constexpr uint64_t kPastTheLimit = 1'000'000;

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
    if (!Find(library, "sd_bus_new", &found.new_bus) ||
        !Find(library, "sd_bus_set_address", &found.set_address) ||
        !Find(library, "sd_bus_set_bus_client", &found.set_bus_client) ||
        !Find(library, "sd_bus_set_method_call_timeout", &found.set_method_call_timeout) ||
        !Find(library, "sd_bus_start", &found.start) ||
        !Find(library, "sd_bus_is_ready", &found.is_ready) ||
        !Find(library, "sd_bus_message_new_method_call", &found.new_method_call) ||
        !Find(library, "sd_bus_message_append", &found.append) ||
        !Find(library, "sd_bus_message_set_allow_interactive_authorization",
              &found.set_allow_interactive_authorization) ||
        !Find(library, "sd_bus_call_async", &found.call_async) ||
        !Find(library, "sd_bus_process", &found.process) ||
        !Find(library, "sd_bus_wait", &found.wait) ||
        !Find(library, "sd_bus_message_get_error", &found.message_get_error) ||
        !Find(library, "sd_bus_message_unref", &found.message_unref) ||
        !Find(library, "sd_bus_close_unref", &found.close_unref)) {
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
// Closed without a flush: sd-bus's flush would wait, with no limit of ours,
// for a bus that never answered its handshake.
using Bus = Owned<SdBus, &SdBusApi::close_unref>;
using Message = Owned<SdBusMessage, &SdBusApi::message_unref>;

std::string ErrnoText(int code) {
  char buffer[256] = {};
  return strerror_r(code, buffer, sizeof buffer);  // GNU: returns its text
}

// "SetTime of org.freedesktop.timedate1: <text> (<error name>)": the call,
// the service's own words, and the name a script can match.
std::string RefusalText(std::string text, const std::string& name) {
  while (!text.empty() && (text.back() == '.' || text.back() == ' ')) text.pop_back();
  std::string line = std::string("SetTime of ") + kService + ": " + text;
  if (!name.empty()) line += " (" + name + ")";
  return line;
}

TimeServiceAnswer Answer(TimeServiceAnswer::Outcome outcome, std::string text) {
  return {outcome, std::move(text)};
}

uint64_t MonotonicMicroseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1'000'000 + static_cast<uint64_t>(now.tv_nsec) / 1000;
}

// SetTime's answer, filled in by OnReply.
struct Reply {
  bool came = false;
  std::string error_name;  // empty: the call succeeded
  std::string error_text;
};

int OnReply(SdBusMessage* message, void* user_data, SdBusError*) {
  auto& reply = *static_cast<Reply*>(user_data);
  reply.came = true;
  if (const SdBusError* error = LoadSdBus()->message_get_error(message); error != nullptr) {
    reply.error_name = error->name != nullptr ? error->name : "";
    reply.error_text = error->message != nullptr ? error->message : "";
  }
  return 0;
}

}  // namespace

TimeServiceAnswer SetTimeThroughTimeService(int64_t step_microseconds,
                                            uint64_t limit_microseconds) {
  using Outcome = TimeServiceAnswer::Outcome;
  const uint64_t deadline = MonotonicMicroseconds() + limit_microseconds;
  const SdBusApi* api = LoadSdBus();
  if (api == nullptr) return Answer(Outcome::kUnreachable, kNoDbusLibrary);
  // As sd_bus_open_system finds it; opened by hand so that Hello's own limit
  // can be set (to past this one's) before Hello is sent.
  const char* named = secure_getenv("DBUS_SYSTEM_BUS_ADDRESS");
  const std::string address = named != nullptr ? named : kSystemBusAddress;
  Reply reply;  // outlives the bus, which may still hold the call
  Bus bus(*api);
  int result = api->new_bus(bus.out());
  if (result >= 0) result = api->set_address(bus.get(), address.c_str());
  if (result >= 0) result = api->set_bus_client(bus.get(), 1);
  if (result >= 0) result = api->set_method_call_timeout(bus.get(), limit_microseconds + kPastTheLimit);
  if (result >= 0) result = api->start(bus.get());
  if (result < 0) {
    return Answer(Outcome::kUnreachable,
                  std::string(kNoSystemBus) + " (" + address + ": " + ErrnoText(-result) + ")");
  }
  Message call(*api);
  result = api->new_method_call(bus.get(), call.out(), kService, kObject, kService, "SetTime");
  if (result >= 0) result = api->append(call.get(), "xbb", step_microseconds, 1, 1);
  // polkit may ask for a password only when the caller says it will wait.
  if (result >= 0) result = api->set_allow_interactive_authorization(call.get(), 1);
  // Queued until the handshake and Hello are done; its own limit lies past
  // this one's, so that the answer below is always this client's.
  if (result >= 0) {
    result = api->call_async(bus.get(), nullptr, call.get(), &OnReply, &reply,
                             limit_microseconds + kPastTheLimit);
  }
  if (result < 0) return Answer(Outcome::kRefused, RefusalText(ErrnoText(-result), ""));
  while (!reply.came) {
    result = api->process(bus.get(), nullptr);
    if (reply.came) break;
    if (result == -ETIMEDOUT) break;  // sd-bus's own limit on the handshake
    if (result < 0) {
      if (api->is_ready(bus.get()) > 0) {
        return Answer(Outcome::kRefused, RefusalText("the system bus: " + ErrnoText(-result), ""));
      }
      return Answer(Outcome::kUnreachable,
                    std::string(kNoSystemBus) + " (" + address + ": " + ErrnoText(-result) + ")");
    }
    const uint64_t now = MonotonicMicroseconds();
    if (now >= deadline) break;
    if (result > 0) continue;  // more may be waiting
    // A signal's EINTR only ends this wait, not the conversation.
    result = api->wait(bus.get(), deadline - now);
    if (result < 0 && result != -EINTR) {
      return Answer(Outcome::kRefused, RefusalText("the system bus: " + ErrnoText(-result), ""));
    }
  }
  if (!reply.came) {
    return Answer(Outcome::kNoAnswer,
                  api->is_ready(bus.get()) > 0 ? kNoAnswerFromService : kNoAnswerFromBus);
  }
  if (!reply.error_name.empty()) {
    return Answer(Outcome::kRefused, RefusalText(reply.error_text, reply.error_name));
  }
  return Answer(Outcome::kSet, {});
}

}  // namespace quorvane
