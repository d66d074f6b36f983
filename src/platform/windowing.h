// The windowing layer: the application object, the modal outcome box, the
// reason that goes with a ":o(" box, and the two system message boxes
// that report failures. Backends: win32 (message boxes owned by a hidden
// top-level window), posix (the GTK plugin when a display can be opened, the
// console otherwise), and a recording fake.
#pragma once

#include <string>

namespace quorvane {

class Windowing {
 public:
  virtual ~Windowing() = default;

  // Creates the application object (on Windows its hidden top-level window,
  // which owns the taskbar entry). No visible effect.
  virtual void InitializeApplication() = 0;
  // Labels the taskbar entry; the outcome box uses it as its caption.
  virtual void SetApplicationTitle(const std::string& title) = 0;
  virtual std::string ApplicationTitle() const = 0;

  // Modal: returns when the user has closed the box, however it was closed.
  // No icon, one "OK" button (default and cancel), centred, no sound.
  // Throws an Exception when the box cannot be shown (on the console: when
  // standard output cannot be written).
  // Notes: where no one can see a box (Windows: a window station without
  // WSF_VISIBLE, as a service's or a scheduled task's run whether the user is
  // logged on or not), shows nothing and returns at once, as if closed; the
  // two reports below likewise.
  virtual void ShowOutcomeBox(const std::string& text) = 0;

  // Beside a ":o(" box: one line saying why, for whoever reads the program's
  // log rather than the box. `line` has no line break of its own. Posix: on
  // standard error (a terminal, cron's mail, the journal), whatever shows the
  // box; win32 (a GUI program has no standard error): one warning event in
  // the Application log, source "Quorvane", event ID 100, the line its one
  // insert, also where no box can be seen (a scheduled task's run).
  // Raises nothing: a line that cannot be written is dropped.
  virtual void ReportFailureReason(const std::string& line) = 0;
  // A line of what the run did or is about to do (how far it stepped the
  // clock; a warning before it does): posix on standard error, as the
  // reason line; win32 drops it, as the clock backend gives it nothing to
  // say (Windows logs each change of its clock itself). No line break of its
  // own; raises nothing.
  virtual void ReportNote(const std::string& line) = 0;

  // What a message of ShowMessage is: an answer the user asked for (--help,
  // --version, the --print line), or a usage error.
  enum class MessageKind { kAnswer, kUsageError };
  // A text the command line asked for, ending with a newline. Posix: on
  // standard output (an answer) or standard error (a usage error), never in
  // a box; win32: there too (with CR LF line ends) when that handle is a
  // file or a pipe, and otherwise in a box captioned with the application
  // title, one "OK" button, no icon, as the outcome box, newlines kept.
  // Throws an Exception when an answer cannot be shown (standard output
  // cannot be written); a usage error that cannot be written is dropped, as
  // the exit status tells.
  virtual void ShowMessage(const std::string& text, MessageKind kind) = 0;

  // The last-chance report: no owner, task-modal, OK, stop icon.
  virtual void ShowLastChanceReport(const std::string& caption, const std::string& text) = 0;
  // The run-time error box: OK, no icon.
  virtual void ShowRuntimeErrorBox(const std::string& caption, const std::string& text) = 0;
};

// The real backend of this build, created on first use.
Windowing& SystemWindowing();

}  // namespace quorvane
