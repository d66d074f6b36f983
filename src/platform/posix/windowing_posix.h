// Linux backend of the windowing layer: the GTK box plugin when a display can
// be opened, the console otherwise.
#pragma once

#include <string>
#include <vector>

#include "platform/gtk/box_plugin.h"
#include "platform/windowing.h"

namespace quorvane {

class PosixWindowing : public Windowing {
 public:
  // `plugin_candidates`: the files tried, in order, for the GTK box plugin.
  explicit PosixWindowing(std::vector<std::string> plugin_candidates);

  // Linux has no hidden window to make: only the title is kept.
  void InitializeApplication() override {}
  void SetApplicationTitle(const std::string& title) override { title_ = title; }
  std::string ApplicationTitle() const override { return title_; }

  // Console: exactly the text and a newline on standard output; no wait.
  // Notes: raises EInOutError when standard output cannot take the line.
  void ShowOutcomeBox(const std::string& text) override;
  // Console: the caption line and the text on standard error.
  void ShowLastChanceReport(const std::string& caption, const std::string& text) override;
  void ShowRuntimeErrorBox(const std::string& caption, const std::string& text) override;

 private:
  // Shows the box through the plugin: true when it was shown (and closed),
  // false when the console is to be used instead: no display, no plugin, or
  // the process still holds the clock capability.
  bool ShowThroughPlugin(const std::string& caption, const std::string& text, int kind);
  void ShowReport(const std::string& caption, const std::string& text, int kind);

  std::vector<std::string> plugin_candidates_;
  bool plugin_tried_ = false;
  QuorvaneShowBoxFn show_box_ = nullptr;
  std::string title_;
};

// Beside the executable, then <executable dir>/../lib/quorvane/.
std::vector<std::string> DefaultBoxPluginCandidates();

}  // namespace quorvane
