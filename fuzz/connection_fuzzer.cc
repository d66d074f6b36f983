// libFuzzer target: the time exchange and the probe over a simulated peer.
//
// The input scripts one connection: data in pieces, delays, an orderly close
// or a reset (with the code the receive reports), or silence; and the
// client's settings: Timeout (or ReadTimeout for the probe), RecvBufferSize,
// where the tick counter starts (so a run can cross the 2^32 ms wrap), the
// zone's bias, whether the connect or the clock call fails. A small reference
// model of the client's rules says what must come out, and the target checks:
//   - the count is the first 4 bytes the peer sent, most significant first;
//   - at most 4 receives, each after a wait; never a receive that would block;
//   - 0 without an exception only when the peer closed (or aborted) after 1
//     to 3 bytes, or sent a count of 0;
//   - otherwise the right exception: EIdReadTimeout when a wait runs past
//     Timeout, EIdConnClosedGracefully for a close before any byte,
//     EIdSocketError with the receive's code, EIdSocketError from the connect;
//   - OneWayDelay is half the span from the connect to the 4th byte (one ms
//     less across the tick wrap), and unchanged when no count was read;
//   - the clock call gets the wall-clock fields that the C library's gmtime
//     gives for the count, corrected, read in the era it falls in (from
//     1968-01-20 03:14:08 to 2104-02-26 09:42:23 UTC) and shifted by the
//     zone, and is made only for a count other than 0; the privilege is put
//     back;
//   - the probe returns every byte before the close, or raises;
//   - every socket is closed afterwards, and nothing is ever sent.
//
// Input layout, byte by byte (missing bytes read as 0, which gives the
// program's own settings):
//   0     flags: 1 probe instead of the exchange, 2 the clock call fails,
//         4 a platform other than NT (no privilege calls), 8 run the exchange
//         twice over two connections
//   1     0: Timeout 2000; 1: 0; 2: 1; 3: 2500; n: 16 n ms. For the probe:
//         ReadTimeout 0 (no limit) or 16 n ms.
//   2     0: RecvBufferSize 32768, n: n % 16 + 1
//   3     the probe's size limit: 0: its default, n: n bytes
//   4-7   the tick counter at the connect, little-endian
//   8     the zone's bias: signed, times 7 minutes
//   9     1: connect refused, 2: connect timed out, 3: no socket
//   then events, each: one byte kind (top 2 bits: 0-1 data of (low 6 bits
//   % 8 + 1) bytes that follow, 2 close, 3 reset with code 10054, 10054,
//   10053 or 10058 by the low 2 bits) and a 2-byte little-endian delay
//   (% 4001 ms). A close or a reset ends the script.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

#include "clock/local_clock.h"
#include "fakes/fake_clock_platform.h"
#include "netbase/exceptions.h"
#include "support/simulated_peer.h"
#include "timeclient/id_time.h"

namespace quorvane::fuzzing {
namespace {

using testing::Broken;
using testing::PeerEvent;
using testing::PeerScript;
using testing::ScriptCursor;
using testing::SimulatedClockPlatform;
using testing::SimulatedSocketStack;
using testing::SimulatedTime;

constexpr int32_t kConnectionReset = 10054;
constexpr int32_t kConnectionAborted = 10053;
constexpr int32_t kShutDown = 10058;
constexpr uint64_t kMaxDelayMs = 4000;
// RFC 868 counts from 1900-01-01, the C library from 1970-01-01: 70 years
// with 17 leap days.
constexpr int64_t kSecondsFrom1900To1970 = 2'208'988'800;

class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool AtEnd() const { return position_ >= size_; }
  uint8_t Byte() { return position_ < size_ ? data_[position_++] : 0; }
  uint32_t Word16() { return Byte() | uint32_t{Byte()} << 8; }
  uint32_t Word32() { return Word16() | Word16() << 16; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t position_ = 0;
};

struct Settings {
  bool probe = false;
  bool clock_call_fails = false;
  bool nt = true;
  bool twice = false;
  int32_t wait_ms = 2000;  // Timeout, or the probe's ReadTimeout
  int32_t recv_buffer_size = 32768;
  int64_t probe_size_limit = TIdTCPClient::kProbeSizeLimit;
  uint32_t tick_base = 0;
  int32_t bias_minutes = 0;
  int32_t connect_error = 0;
  int32_t socket_error = 0;
};

Settings ReadSettings(Reader& in) {
  Settings s;
  uint8_t flags = in.Byte();
  s.probe = (flags & 1) != 0;
  s.clock_call_fails = (flags & 2) != 0;
  s.nt = (flags & 4) == 0;
  s.twice = (flags & 8) != 0;
  uint8_t wait = in.Byte();
  if (s.probe) {
    s.wait_ms = 16 * wait;
  } else {
    static constexpr int32_t kTimeouts[] = {2000, 0, 1, 2500};
    s.wait_ms = wait < 4 ? kTimeouts[wait] : 16 * wait;
  }
  if (uint8_t size = in.Byte(); size != 0) s.recv_buffer_size = size % 16 + 1;
  if (uint8_t limit = in.Byte(); limit != 0) s.probe_size_limit = limit;
  s.tick_base = in.Word32();
  s.bias_minutes = static_cast<int8_t>(in.Byte()) * 7;
  switch (in.Byte()) {
    case 1:
      s.connect_error = 10061;
      break;
    case 2:
      s.connect_error = 10060;
      break;
    case 3:
      s.socket_error = 10055;
      break;
    default:
      break;
  }
  return s;
}

PeerScript ReadScript(Reader& in) {
  PeerScript script;
  while (!in.AtEnd()) {
    uint8_t kind = in.Byte();
    PeerEvent event;
    event.delay_ms = in.Word16() % (kMaxDelayMs + 1);
    switch (kind >> 6) {
      case 0:
      case 1:
        for (int n = (kind & 0x3F) % 8 + 1; n > 0; --n) event.bytes.push_back(static_cast<char>(in.Byte()));
        break;
      case 2:
        event.kind = PeerEvent::Kind::kClose;
        break;
      default:
        static constexpr int32_t kCodes[] = {kConnectionReset, kConnectionReset,
                                             kConnectionAborted, kShutDown};
        event.kind = PeerEvent::Kind::kReset;
        event.error = kCodes[kind & 3];
        break;
    }
    script.push_back(event);
    if (event.kind != PeerEvent::Kind::kData) break;
  }
  return script;
}

// What one exchange or probe must give, by the client's rules.
struct Expected {
  enum class Outcome {
    kValue,             // a count (maybe 0 from a short close), or the probe's text
    kReadTimeout,       // EIdReadTimeout
    kClosedGracefully,  // EIdConnClosedGracefully
    kSocketError,       // EIdSocketError with `error`
    kInvalidSocket,     // EIdInvalidSocket
    kTooLong,           // EIdResponseTooLong
  };
  Outcome outcome = Outcome::kValue;
  uint32_t count = 0;
  bool count_read = false;  // a count was taken (OneWayDelay changes)
  uint64_t span_ms = 0;     // connect to the 4th byte
  std::string text;         // the probe's
  int32_t error = 0;
  int receives = 0;
};

// How an open that the settings make fail ends, if they do.
std::optional<Expected> FailedOpen(const Settings& s) {
  if (s.socket_error != 0) return Expected{.outcome = Expected::Outcome::kInvalidSocket};
  if (s.connect_error != 0) {
    return Expected{.outcome = Expected::Outcome::kSocketError, .error = s.connect_error};
  }
  return std::nullopt;
}

// One wait for the next event, from `*now`, for at most `limit_ms` (negative:
// no limit). False when it times out.
bool WaitForNext(const ScriptCursor& cursor, int32_t limit_ms, uint64_t* now) {
  if (cursor.Silent()) return false;
  if (limit_ms >= 0 && cursor.NextArrival() > *now + static_cast<uint64_t>(limit_ms)) return false;
  *now = std::max(*now, cursor.NextArrival());
  return true;
}

// ReadServerSeconds: each read waits at most Timeout for data, takes what has
// arrived, and the loop ends at 4 bytes, at a close, or with an exception.
Expected ModelExchange(const PeerScript& script, const Settings& s) {
  if (auto failed = FailedOpen(s)) return *failed;
  Expected e;
  ScriptCursor cursor(script);
  uint64_t now = 0;
  std::string buffer;
  for (;;) {
    if (!WaitForNext(cursor, s.wait_ms, &now)) {
      e.outcome = Expected::Outcome::kReadTimeout;
      return e;
    }
    ++e.receives;
    switch (cursor.Next().kind) {
      case PeerEvent::Kind::kData:
        buffer += cursor.TakeData(now, static_cast<size_t>(s.recv_buffer_size));
        if (buffer.size() >= 4) {
          auto b = [&](int i) { return uint32_t{static_cast<uint8_t>(buffer[i])}; };
          e.count = b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
          e.count_read = true;
          e.span_ms = now;
          return e;
        }
        break;
      case PeerEvent::Kind::kClose:
        if (buffer.empty()) e.outcome = Expected::Outcome::kClosedGracefully;
        return e;  // 1 to 3 bytes: no count, no exception
      case PeerEvent::Kind::kReset: {
        int32_t code = cursor.Next().error;
        bool tolerated = code == kConnectionAborted || code == kShutDown;
        if (!(tolerated && !buffer.empty())) {
          e.outcome = Expected::Outcome::kSocketError;
          e.error = code;
        }
        return e;
      }
    }
  }
}

// ConnectAndReadAll with its time bound off: reads until the close, each wait
// bounded by ReadTimeout when that is above 0.
Expected ModelProbe(const PeerScript& script, const Settings& s) {
  if (auto failed = FailedOpen(s)) return *failed;
  Expected e;
  ScriptCursor cursor(script);
  uint64_t now = 0;
  for (;;) {
    if (!WaitForNext(cursor, s.wait_ms > 0 ? s.wait_ms : -1, &now)) {
      e.outcome = Expected::Outcome::kReadTimeout;
      return e;
    }
    ++e.receives;
    switch (cursor.Next().kind) {
      case PeerEvent::Kind::kData:
        e.text += cursor.TakeData(now, static_cast<size_t>(s.recv_buffer_size));
        if (static_cast<int64_t>(e.text.size()) > s.probe_size_limit) {
          e.outcome = Expected::Outcome::kTooLong;
          return e;
        }
        break;
      case PeerEvent::Kind::kClose:
        return e;
      case PeerEvent::Kind::kReset:
        e.outcome = Expected::Outcome::kSocketError;
        e.error = cursor.Next().error;
        return e;
    }
  }
}

// What the client did, in the same terms.
template <typename Operation>
Expected Observe(Operation operation, const SimulatedSocketStack& stack) {
  Expected seen;
  try {
    operation(seen);
  } catch (const EIdReadTimeout& error) {
    if (error.Message() != "Read Timeout") Broken("EIdReadTimeout's message");
    seen.outcome = Expected::Outcome::kReadTimeout;
  } catch (const EIdConnClosedGracefully& error) {
    if (error.Message() != "Connection Closed Gracefully.") Broken("EIdConnClosedGracefully's message");
    seen.outcome = Expected::Outcome::kClosedGracefully;
  } catch (const EIdSocketError& error) {
    seen.outcome = Expected::Outcome::kSocketError;
    seen.error = error.LastError();
  } catch (const EIdInvalidSocket&) {
    seen.outcome = Expected::Outcome::kInvalidSocket;
  } catch (const EIdResponseTooLong&) {
    seen.outcome = Expected::Outcome::kTooLong;
  } catch (...) {
    Broken("an exception of an unexpected class");
  }
  seen.receives = stack.receives;
  return seen;
}

// The instant a corrected count names, in seconds since 1900: the one that
// is the count modulo 2^32 within the 2^32 s that start 2^31 s after 1900
// (1968-01-20 03:14:08 UTC), so that counts go on past their wrap in 2036.
int64_t SecondsSince1900(uint32_t corrected) {
  constexpr uint32_t kFirst = uint32_t{1} << 31;
  return int64_t{kFirst} + (corrected - kFirst);  // unsigned: the offset wraps modulo 2^32
}

// The local wall-clock fields for a corrected count, from the C library.
SystemTime LocalFieldsOf(uint32_t corrected, int32_t bias_minutes) {
  // UTC = local + bias, so local = UTC - bias.
  std::time_t t = static_cast<std::time_t>(SecondsSince1900(corrected) - kSecondsFrom1900To1970 -
                                           int64_t{bias_minutes} * 60);
  std::tm fields{};
  if (gmtime_r(&t, &fields) == nullptr) Broken("gmtime_r failed");
  return SystemTime{static_cast<uint16_t>(fields.tm_year + 1900),
                    static_cast<uint16_t>(fields.tm_mon + 1),
                    static_cast<uint16_t>(fields.tm_wday),
                    static_cast<uint16_t>(fields.tm_mday),
                    static_cast<uint16_t>(fields.tm_hour),
                    static_cast<uint16_t>(fields.tm_min),
                    static_cast<uint16_t>(fields.tm_sec),
                    0};
}

void CheckExchange(const Settings& s, const PeerScript& script, SimulatedTime& time,
                   const SimulatedClockPlatform& clock, const testing::FakeClockPlatform& fake,
                   SimulatedSocketStack& stack, TIdTime& client) {
  const uint32_t delay_before = client.OneWayDelay();
  const uint64_t started_at = time.now_ms;
  const size_t clock_calls_before = fake.set_times.size();
  bool result = false;
  Expected seen = Observe(
      [&](Expected& out) {
        result = client.SetClockFromServer();
        out.outcome = Expected::Outcome::kValue;
      },
      stack);
  Expected want = ModelExchange(script, s);

  if (seen.outcome != want.outcome) Broken("the exchange ended the wrong way");
  if (seen.error != want.error) Broken("the socket error's code");
  if (seen.receives > 4) Broken("more than 4 reads");
  if (seen.receives != want.receives) Broken("the number of reads");
  if (stack.open_sockets != 0 || client.Connected()) Broken("a socket left open");

  // OneWayDelay: half the span, the span one less when the ticks wrapped.
  uint32_t want_delay = delay_before;
  if (want.outcome == Expected::Outcome::kValue && want.count_read) {
    uint32_t t0 = clock.TicksAt(started_at);
    uint32_t t1 = clock.TicksAt(started_at + want.span_ms);
    uint64_t span = t1 >= t0 ? want.span_ms : want.span_ms - 1;
    want_delay = static_cast<uint32_t>(span >> 1);
  }
  if (client.OneWayDelay() != want_delay) Broken("OneWayDelay");

  size_t clock_calls = fake.set_times.size() - clock_calls_before;
  bool answer = want.outcome == Expected::Outcome::kValue && want.count != 0;
  if (!answer) {
    if (clock_calls != 0) Broken("a clock call without a count");
    if (result) Broken("true without a count");
    return;
  }
  if (clock_calls != 1) Broken("not exactly one clock call for a count");
  if (result == s.clock_call_fails) Broken("SetClockFromServer's result");
  uint32_t corrected = want.count + want_delay / 1000;  // wraps modulo 2^32, as RFC 868 counts do
  if (!(fake.set_times.back() == LocalFieldsOf(corrected, s.bias_minutes))) {
    Broken("the clock call's fields");
  }
  if (fake.open_tokens != 0 || fake.privilege_enabled) Broken("the privilege was not put back");
}

void CheckProbe(const Settings& s, const PeerScript& script, SimulatedSocketStack& stack,
                TIdTime& client) {
  client.SetReadTimeout(s.wait_ms);
  client.SetProbeLimits(0, s.probe_size_limit);  // the simulation's time is not the real one
  Expected seen = Observe(
      [&](Expected& out) {
        out.text = client.ConnectAndReadAll();
        out.outcome = Expected::Outcome::kValue;
      },
      stack);
  Expected want = ModelProbe(script, s);
  if (seen.outcome != want.outcome) Broken("the probe ended the wrong way");
  if (seen.error != want.error) Broken("the probe's socket error code");
  if (want.outcome == Expected::Outcome::kValue && seen.text != want.text) {
    Broken("the probe's text");
  }
  if (seen.receives != want.receives) Broken("the probe's number of reads");
  if (stack.open_sockets != 0 || client.Connected()) Broken("a socket left open by the probe");
}

}  // namespace
}  // namespace quorvane::fuzzing

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quorvane;
  using namespace quorvane::fuzzing;
  Reader in(data, size);
  Settings settings = ReadSettings(in);
  PeerScript script = ReadScript(in);
  // An unbounded probe on a peer that never closes would wait for ever.
  if (settings.probe && settings.wait_ms == 0 &&
      (script.empty() || script.back().kind == PeerEvent::Kind::kData)) {
    script.push_back(PeerEvent{PeerEvent::Kind::kClose, 0, {}, 0});
  }

  SimulatedTime time;
  testing::FakeClockPlatform fake;
  fake.time_zone = TimeZoneInformation{settings.bias_minutes, 0, 0};
  fake.set_local_time_ok = !settings.clock_call_fails;
  fake.takes_privilege = settings.nt;
  SimulatedClockPlatform clock(time, settings.tick_base, fake);
  SimulatedSocketStack stack(time, {script});
  stack.connect_error = settings.connect_error;
  stack.socket_error = settings.socket_error;

  UseSocketStack(&stack);
  {
    TIdTime client(nullptr, clock);
    client.SetHost("127.0.0.1");
    client.SetTimeout(settings.wait_ms);
    client.SetRecvBufferSize(settings.recv_buffer_size);
    if (settings.probe) {
      CheckProbe(settings, script, stack, client);
    } else {
      CheckExchange(settings, script, time, clock, fake, stack, client);
      if (settings.twice) CheckExchange(settings, script, time, clock, fake, stack, client);
    }
  }
  UseSocketStack(nullptr);
  if (stack.starts != 0) Broken("the socket layer was not stopped");
  return 0;
}
