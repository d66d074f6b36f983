// Bases for fakes that observe a real seam rather than replace it: every call
// goes on to an inner implementation (the build's own backend unless a test
// names another), so a fake overrides only the calls it watches or scripts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/clock_platform.h"
#include "platform/socket_stack.h"

namespace quorvane::testing {

class ForwardingClockPlatform : public ClockPlatform {
 public:
  explicit ForwardingClockPlatform(ClockPlatform& inner = SystemClockPlatform()) : inner_(inner) {}

  uint32_t GetTimeZoneInformation(TimeZoneInformation* info) override {
    return inner_.GetTimeZoneInformation(info);
  }
  uint32_t GetLastError() override { return inner_.GetLastError(); }
  void SetLastError(uint32_t code) override { inner_.SetLastError(code); }
  uint32_t FormatMessageA(uint32_t code, char* buffer, uint32_t size) override {
    return inner_.FormatMessageA(code, buffer, size);
  }
  bool QueryPerformanceFrequency(int64_t* frequency) override {
    return inner_.QueryPerformanceFrequency(frequency);
  }
  bool QueryPerformanceCounter(int64_t* count) override {
    return inner_.QueryPerformanceCounter(count);
  }
  uint32_t GetTickCount() override { return inner_.GetTickCount(); }
  void GetSystemTimeAsFileTime(uint64_t* file_time) override {
    inner_.GetSystemTimeAsFileTime(file_time);
  }
  PlatformHandle GetCurrentProcess() override { return inner_.GetCurrentProcess(); }
  bool OpenProcessToken(PlatformHandle process, uint32_t access, PlatformHandle* token) override {
    return inner_.OpenProcessToken(process, access, token);
  }
  bool LookupPrivilegeValueA(const char* system_name, const char* privilege_name,
                             Luid* luid) override {
    return inner_.LookupPrivilegeValueA(system_name, privilege_name, luid);
  }
  bool AdjustTokenPrivileges(PlatformHandle token, bool disable_all,
                             const TokenPrivileges* new_state, uint32_t buffer_length,
                             TokenPrivileges* previous_state, uint32_t* return_length) override {
    return inner_.AdjustTokenPrivileges(token, disable_all, new_state, buffer_length,
                                        previous_state, return_length);
  }
  void CloseHandle(PlatformHandle handle) override { inner_.CloseHandle(handle); }
  bool SetLocalTime(const SystemTime& local_time) override {
    return inner_.SetLocalTime(local_time);
  }
  bool LastClockStep(int64_t* microseconds) override { return inner_.LastClockStep(microseconds); }
  std::string OtherTimeKeeper() override { return inner_.OtherTimeKeeper(); }
  uint32_t PlatformId() override { return inner_.PlatformId(); }

 protected:
  ClockPlatform& inner_;
};

class ForwardingSocketStack : public SocketStack {
 public:
  explicit ForwardingSocketStack(SocketStack& inner = SystemSocketStack()) : inner_(inner) {}

  void Start() override { inner_.Start(); }
  void Stop() override { inner_.Stop(); }
  SocketHandle Socket(AddressFamily family, int32_t* error) override {
    return inner_.Socket(family, error);
  }
  int32_t Bind(SocketHandle socket, const IpAddress& address, uint16_t port) override {
    return inner_.Bind(socket, address, port);
  }
  int32_t Resolve(const std::string& host, std::vector<IpAddress>* addresses) override {
    return inner_.Resolve(host, addresses);
  }
  int32_t Connect(SocketHandle socket, const IpAddress& address, uint16_t port) override {
    return inner_.Connect(socket, address, port);
  }
  int32_t StartConnect(SocketHandle socket, const IpAddress& address, uint16_t port) override {
    return inner_.StartConnect(socket, address, port);
  }
  int32_t WaitConnectEnded(const std::vector<SocketHandle>& sockets, int32_t timeout_ms,
                           int* ended) override {
    return inner_.WaitConnectEnded(sockets, timeout_ms, ended);
  }
  int32_t ConnectResult(SocketHandle socket) override { return inner_.ConnectResult(socket); }
  int32_t ConnectGiveUpMs() const override { return inner_.ConnectGiveUpMs(); }
  WaitResult WaitReadable(SocketHandle socket, int32_t timeout_ms) override {
    return inner_.WaitReadable(socket, timeout_ms);
  }
  WaitResult WaitWritable(SocketHandle socket, int32_t timeout_ms) override {
    return inner_.WaitWritable(socket, timeout_ms);
  }
  int32_t Receive(SocketHandle socket, void* buffer, int32_t size, int32_t* error) override {
    return inner_.Receive(socket, buffer, size, error);
  }
  int32_t Send(SocketHandle socket, const void* buffer, int32_t size, int32_t* error) override {
    return inner_.Send(socket, buffer, size, error);
  }
  int32_t ShutdownSend(SocketHandle socket) override { return inner_.ShutdownSend(socket); }
  void Close(SocketHandle socket) override { inner_.Close(socket); }
  SocketHandle Listen(const IpAddress& address, uint16_t port, int32_t* error) override {
    return inner_.Listen(address, port, error);
  }
  int32_t LocalPort(SocketHandle socket, uint16_t* port) override {
    return inner_.LocalPort(socket, port);
  }
  SocketHandle Accept(SocketHandle listener, int32_t* error) override {
    return inner_.Accept(listener, error);
  }
  int32_t SetResetOnClose(SocketHandle socket) override { return inner_.SetResetOnClose(socket); }

 protected:
  SocketStack& inner_;
};

}  // namespace quorvane::testing
