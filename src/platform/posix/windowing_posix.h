// Linux backend of the windowing layer: the GTK box plugin when a display can
// be opened, the console otherwise.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/box_plugin.h"
#include "platform/windowing.h"

namespace quorvane {

class PosixWindowing : public Windowing {
 public:
  // The console's writes go through this; write(2) but in tests.
  using WriteFunction = ssize_t (*)(int fd, const void* data, size_t size);

  // The plugin is looked for where DefaultBoxPluginCandidates says, once the
  // first box is to be shown on a display: a console run never asks where
  // the executable lies.
  PosixWindowing();
  // `plugin_candidates`: the files tried, in order, for the GTK box plugin.
  explicit PosixWindowing(std::vector<std::string> plugin_candidates,
                          WriteFunction write_function = nullptr);

  // Linux has no hidden window to make: only the title is kept.
  void InitializeApplication() override {}
  void SetApplicationTitle(const std::string& title) override { title_ = title; }
  std::string ApplicationTitle() const override { return title_; }

  // Console: exactly the text and a newline on standard output; no wait.
  // Notes: raises EInOutError when standard output cannot take the line (a
  // write that fails, or one that takes nothing).
  void ShowOutcomeBox(const std::string& text) override;
  // The line and a newline on standard error, also while a box is shown; a
  // write that fails is not retried and raises nothing.
  void ReportFailureReason(const std::string& line) override;
  // The same: the line and a newline on standard error.
  void ReportNote(const std::string& line) override { ReportFailureReason(line); }
  // A terminal's answer, never a box, even with a display: a script reads it.
  // Notes: raises EInOutError when standard output cannot take an answer.
  void ShowMessage(const std::string& text, MessageKind kind) override;
  // Console: the caption line and the text on standard error; also when the
  // plugin fails to show the box, so that a report is never lost.
  void ShowLastChanceReport(const std::string& caption, const std::string& text) override;
  void ShowRuntimeErrorBox(const std::string& caption, const std::string& text) override;

 private:
  // Shows the box through the plugin: true when it was shown (and closed),
  // false when the console is to be used instead: no display, no plugin, or
  // the process still holds the clock capability.
  bool ShowThroughPlugin(const std::string& caption, const std::string& text, int kind);
  void ShowReport(const std::string& caption, const std::string& text, int kind);
  // Writes all of `text` to `fd`; empty on success, otherwise why it failed.
  std::string WriteAll(int fd, std::string_view text);

  // Empty until needed for the default candidates.
  std::optional<std::vector<std::string>> plugin_candidates_;
  WriteFunction write_;
  bool plugin_tried_ = false;
  QuorvaneShowBoxFn show_box_ = nullptr;
  std::string title_;
};

// Beside the executable, then <executable dir>/../lib/quorvane/.
std::vector<std::string> DefaultBoxPluginCandidates();
// The same for the executable at `executable_path`; none when the path has
// no folder.
std::vector<std::string> BoxPluginCandidatesFor(const std::string& executable_path);

}  // namespace quorvane
