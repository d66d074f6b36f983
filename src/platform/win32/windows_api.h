// The one place that includes the Windows headers. Winsock's types come from
// here too; its functions are never linked, only looked up at run time.
// Also the owner of a Windows handle, for every kind the backends hold.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
// The most sockets one select() takes: the staggered connect waits on at
// most one attempt for each 250 ms of its 21 s, 85 (Winsock's default: 64).
#ifndef FD_SETSIZE
#define FD_SETSIZE 128
#endif
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
// clang-format on

#include <memory>
#include <type_traits>

namespace quorvane {

// Calls `Release` on the handle it is given: FreeLibrary, DestroyWindow.
template <typename Handle, auto Release>
struct HandleReleaser {
  void operator()(Handle handle) const noexcept { Release(handle); }
};

// Owns one handle and releases it on every way out:
// UniqueHandle<HMODULE, &FreeLibrary> for a loaded library.
template <typename Handle, auto Release>
using UniqueHandle =
    std::unique_ptr<std::remove_pointer_t<Handle>, HandleReleaser<Handle, Release>>;

}  // namespace quorvane
