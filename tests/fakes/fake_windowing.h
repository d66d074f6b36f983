// A windowing layer that only records. Every call is appended to `calls`
// ("ShowOutcomeBox(:o))", "ShowLastChanceReport"...); any step can be made to
// fail with an Exception, and a test hook runs while a box is "up".
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "net/exceptions.h"
#include "platform/windowing.h"

namespace quorvane::testing {

class FakeWindowing : public Windowing {
 public:
  // Scripted failures.
  bool fail_initialize = false;
  // Outcome boxes whose showing raises, by 1-based count of the call.
  std::vector<int> failing_outcome_boxes;
  // Runs inside each outcome box, before any scripted failure.
  std::function<void(const std::string& text)> while_outcome_box_is_up;

  // What happened.
  std::vector<std::string> calls;
  std::vector<std::string> outcome_texts;
  std::string report_caption;
  std::string report_text;

  void InitializeApplication() override {
    calls.push_back("InitializeApplication");
    if (fail_initialize) throw Exception("The application window could not be made");
  }
  void SetApplicationTitle(const std::string& title) override {
    calls.push_back("SetApplicationTitle(" + title + ")");
    title_ = title;
  }
  std::string ApplicationTitle() const override { return title_; }
  void ShowOutcomeBox(const std::string& text) override {
    calls.push_back("ShowOutcomeBox(" + text + ")");
    outcome_texts.push_back(text);
    if (while_outcome_box_is_up) while_outcome_box_is_up(text);
    for (int failing : failing_outcome_boxes) {
      if (failing == static_cast<int>(outcome_texts.size())) {
        throw Exception("The box could not be shown");
      }
    }
  }
  void ShowLastChanceReport(const std::string& caption, const std::string& text) override {
    calls.push_back("ShowLastChanceReport");
    report_caption = caption;
    report_text = text;
  }
  void ShowRuntimeErrorBox(const std::string& caption, const std::string& text) override {
    calls.push_back("ShowRuntimeErrorBox");
    report_caption = caption;
    report_text = text;
  }

 private:
  std::string title_;
};

}  // namespace quorvane::testing
