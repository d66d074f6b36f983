// A windowing layer that only records. Every call is appended to `calls`
// ("ShowOutcomeBox(:o))", "ReportFailureReason(<line>)", "ReportNote(<line>)", "ShowAnswer(<text>)",
// "ShowUsageError(<text>)", "ShowLastChanceReport"...); the application's start, any outcome box and
// the reason line can be made to fail with an Exception, and a test hook runs
// inside every call, as if while the box were up.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "rtl/exception.h"
#include "platform/windowing.h"

namespace quorvane::testing {

class FakeWindowing : public Windowing {
 public:
  // Scripted failures.
  bool fail_initialize = false;
  // Outcome boxes whose showing raises, by 1-based count of the call.
  std::vector<int> failing_outcome_boxes;
  // ReportFailureReason raises, against its promise, after it has recorded.
  bool fail_reason = false;
  // Every ShowMessage raises after it has recorded.
  bool fail_messages = false;
  // Runs inside each call, with its entry in `calls`, before any failure.
  std::function<void(const std::string& call)> on_call;

  // What happened.
  std::vector<std::string> calls;
  std::vector<std::string> outcome_texts;
  std::vector<std::string> messages;  // of ShowMessage
  std::string report_caption;
  std::string report_text;

  void InitializeApplication() override {
    Record("InitializeApplication");
    if (fail_initialize) throw Exception("The application window could not be made");
  }
  void SetApplicationTitle(const std::string& title) override {
    Record("SetApplicationTitle(" + title + ")");
    title_ = title;
  }
  std::string ApplicationTitle() const override { return title_; }
  void ShowOutcomeBox(const std::string& text) override {
    outcome_texts.push_back(text);
    Record("ShowOutcomeBox(" + text + ")");
    for (int failing : failing_outcome_boxes) {
      if (failing == static_cast<int>(outcome_texts.size())) {
        throw Exception("The box could not be shown");
      }
    }
  }
  void ReportFailureReason(const std::string& line) override {
    Record("ReportFailureReason(" + line + ")");
    if (fail_reason) throw Exception("Standard error is closed");
  }
  void ReportNote(const std::string& line) override { Record("ReportNote(" + line + ")"); }
  void ShowMessage(const std::string& text, MessageKind kind) override {
    messages.push_back(text);
    Record(std::string(kind == MessageKind::kAnswer ? "ShowAnswer" : "ShowUsageError") + "(" +
           text + ")");
    if (fail_messages) throw Exception("The message could not be shown");
  }
  void ShowLastChanceReport(const std::string& caption, const std::string& text) override {
    report_caption = caption;
    report_text = text;
    Record("ShowLastChanceReport");
  }
  void ShowRuntimeErrorBox(const std::string& caption, const std::string& text) override {
    report_caption = caption;
    report_text = text;
    Record("ShowRuntimeErrorBox");
  }

 private:
  void Record(const std::string& call) {
    calls.push_back(call);
    if (on_call) on_call(call);
  }

  std::string title_;
};

}  // namespace quorvane::testing
