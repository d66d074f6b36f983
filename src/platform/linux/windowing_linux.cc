// Linux backend of the windowing layer. The GTK plugin is loaded only when a
// box is to be shown on a display, so a console run maps no GUI library.
#include "platform/linux/windowing_linux.h"

#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/linux/clock_capability.h"
#include "platform/process.h"
#include "rtl/exception.h"

namespace quorvane {
namespace {

bool DisplayNamed() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && value[0] != '\0') return true;
  }
  return false;
}

// A closed pipe on the other end of standard output or error is to be
// reported as EPIPE, not end the process: from the first console write on,
// the process ignores SIGPIPE. One call, once; the program starts no other
// program that would inherit the setting.
void IgnoreSigpipe() {
  static const bool ignored = [] {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    return sigaction(SIGPIPE, &ignore, nullptr) == 0;
  }();
  static_cast<void>(ignored);
}

std::string ErrorText(int code) {
  char buffer[256] = {};
  // The GNU strerror_r returns its text, which need not be in the buffer.
  return strerror_r(code, buffer, sizeof buffer);
}

}  // namespace

LinuxWindowing::LinuxWindowing() : write_(::write) {}

LinuxWindowing::LinuxWindowing(std::vector<std::string> plugin_candidates,
                               WriteFunction write_function)
    : plugin_candidates_(std::move(plugin_candidates)),
      write_(write_function != nullptr ? write_function : ::write) {}

std::string LinuxWindowing::WriteAll(int fd, std::string_view text) {
  IgnoreSigpipe();
  while (!text.empty()) {
    ssize_t written = write_(fd, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return ErrorText(errno);
    }
    // Nothing taken and no error: trying again would never end.
    if (written == 0) return "Nothing was written";
    text.remove_prefix(static_cast<size_t>(written));
  }
  return {};
}

bool LinuxWindowing::ShowThroughPlugin(const std::string& caption, const std::string& text,
                                       int kind) {
  if (!DisplayNamed()) return false;
  // GTK reads modules, themes and settings named by the user's environment;
  // none of that may run in a process that can still set the clock (the run
  // gives the capability up before its first box; this is the last line).
  if (HoldsClockCapability()) return false;
  if (!plugin_tried_) {
    plugin_tried_ = true;
    if (!plugin_candidates_) plugin_candidates_ = DefaultBoxPluginCandidates();
    for (const std::string& file : *plugin_candidates_) {
      // Never closed: GTK cannot be unloaded safely once it has started.
      void* library = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (library == nullptr) continue;
      show_box_ = reinterpret_cast<QuorvaneShowBoxFn>(dlsym(library, QUORVANE_BOX_PLUGIN_SYMBOL));
      if (show_box_ != nullptr) break;
    }
  }
  if (show_box_ == nullptr) return false;
  switch (show_box_(caption.c_str(), text.c_str(), kind)) {
    case 0:
      return true;
    case 1:  // no display could be opened after all
      return false;
    default:
      throw EInOutError("The message box could not be shown");
  }
}

void LinuxWindowing::ShowOutcomeBox(const std::string& text) {
  if (ShowThroughPlugin(title_, text, QUORVANE_BOX_OUTCOME)) return;
  if (std::string failure = WriteAll(STDOUT_FILENO, text + "\n"); !failure.empty()) {
    throw EInOutError("Cannot write to standard output: " + failure);
  }
}

void LinuxWindowing::ReportFailureReason(const std::string& line) {
  // Only a log line: a failed write must not change the run's outcome.
  static_cast<void>(WriteAll(STDERR_FILENO, line + "\n"));
}

void LinuxWindowing::ShowMessage(const std::string& text, MessageKind kind) {
  if (kind == MessageKind::kUsageError) {
    static_cast<void>(WriteAll(STDERR_FILENO, text));
    return;
  }
  if (std::string failure = WriteAll(STDOUT_FILENO, text); !failure.empty()) {
    throw EInOutError("Cannot write to standard output: " + failure);
  }
}

void LinuxWindowing::ShowReport(const std::string& caption, const std::string& text, int kind) {
  try {
    if (ShowThroughPlugin(caption, text, kind)) return;
  } catch (const Exception&) {
    // The box could not show the report: standard error still can, so that a
    // failure always leaves its report somewhere.
  }
  std::string lines = caption + "\n" + text;
  if (lines.back() != '\n') lines += '\n';
  // A report that cannot be written has nowhere else to go.
  static_cast<void>(WriteAll(STDERR_FILENO, lines));
}

void LinuxWindowing::ShowLastChanceReport(const std::string& caption, const std::string& text) {
  ShowReport(caption, text, QUORVANE_BOX_ERROR_REPORT);
}

void LinuxWindowing::ShowRuntimeErrorBox(const std::string& caption, const std::string& text) {
  ShowReport(caption, text, QUORVANE_BOX_PLAIN_REPORT);
}

std::vector<std::string> DefaultBoxPluginCandidates() {
  return BoxPluginCandidatesFor(ExecutablePath());
}

std::vector<std::string> BoxPluginCandidatesFor(const std::string& executable) {
  size_t slash = executable.find_last_of('/');
  if (slash == std::string::npos) return {};
  std::string directory = executable.substr(0, slash + 1);
  return {directory + QUORVANE_BOX_PLUGIN_FILE,
          directory + "../lib/quorvane/" QUORVANE_BOX_PLUGIN_FILE};
}

Windowing& SystemWindowing() {
  static LinuxWindowing windowing;
  return windowing;
}

}  // namespace quorvane
