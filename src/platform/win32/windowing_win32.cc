// Windows only: the windowing layer over user32. The application object is a
// hidden top-level window that owns the outcome box, so the program has one
// taskbar entry with the title and the icon while the box is up; the two
// failure reports are system message boxes of their own. On a window station
// that nobody can see, no box is shown at all. The reason for a ":o(" goes to
// the Application event log.
#include <memory>
#include <string>
#include <string_view>

#include "platform/win32/ansi_text.h"
#include "platform/win32/windows_api.h"
#include "platform/windowing.h"
#include "rtl/exception.h"

namespace quorvane {
namespace {

constexpr char kWindowClass[] = "QuorvaneApplication";
// The icon group in the program's resources (data/windows/quorvane.rc.in).
constexpr char kIconResource[] = "MAINICON";

// The event source and the IDs of its events: a run that did not set the
// clock (a warning), and a last-chance report nobody could see (an error).
// The message table compiled into the program
// (data/windows/quorvane_messages.mc) gives each ID the text "%1": Event
// Viewer shows the text itself once the source names the program's file
// (MANUAL.txt, "The event log"), and a note that the description cannot be
// found, with the text below it, before.
constexpr wchar_t kEventSource[] = L"Quorvane";
constexpr DWORD kClockNotSetEventId = 100;
constexpr DWORD kUnseenReportEventId = 101;

using UniqueWindow = UniqueHandle<HWND, &DestroyWindow>;
using UniqueEventSource = UniqueHandle<HANDLE, &DeregisterEventSource>;

// Taskbar "Close window" on the hidden window, while the box is up, closes
// the box (which counts as OK); at any other time there is nothing to close.
LRESULT CALLBACK ApplicationWindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_CLOSE) {
    HWND popup = GetLastActivePopup(window);
    if (popup != nullptr && popup != window) PostMessageA(popup, WM_CLOSE, 0, 0);
    return 0;
  }
  return DefWindowProcA(window, message, wparam, lparam);
}

HICON LoadProgramIcon(HINSTANCE instance, int size_metric_x, int size_metric_y) {
  // LR_SHARED: the system keeps the icon for the life of the module, so it is
  // never destroyed here.
  return static_cast<HICON>(LoadImageA(instance, kIconResource, IMAGE_ICON,
                                       GetSystemMetrics(size_metric_x),
                                       GetSystemMetrics(size_metric_y), LR_SHARED));
}

// Whether anyone can see a box this process shows. A service, and a task the
// Task Scheduler runs whether the user is logged on or not, get a window
// station without WSF_VISIBLE: a box there can never be closed, and the run
// would wait for it until it is killed. Flags that cannot be read count as
// visible, as every station was before this check.
bool WindowStationVisible() {
  HWINSTA station = GetProcessWindowStation();
  USEROBJECTFLAGS flags{};
  DWORD needed = 0;
  if (station == nullptr ||
      !GetUserObjectInformationA(station, UOI_FLAGS, &flags, sizeof flags, &needed)) {
    return true;
  }
  return (flags.dwFlags & WSF_VISIBLE) != 0;
}

std::string LastErrorText(const char* call) {
  return std::string(call) + " failed with error " + std::to_string(GetLastError());
}

// Standard output or error when it is a file or a pipe (a redirection, a
// script's capture of the output): where a script reads an answer. Null
// otherwise: a run from Explorer or a shortcut has no such handle, and a
// console is not one a windowed program writes to.
HANDLE RedirectedStandardHandle(DWORD which) {
  HANDLE handle = GetStdHandle(which);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return nullptr;
  const DWORD type = GetFileType(handle);
  return type == FILE_TYPE_DISK || type == FILE_TYPE_PIPE ? handle : nullptr;
}

// `text` with Windows line ends, all of it, to `handle`.
bool WriteText(HANDLE handle, const std::string& text) {
  std::string lines;
  for (char c : text) {
    if (c == '\n') lines += '\r';
    lines += c;
  }
  size_t written = 0;
  while (written < lines.size()) {
    DWORD now = 0;
    if (!WriteFile(handle, lines.data() + written, static_cast<DWORD>(lines.size() - written), &now,
                   nullptr) ||
        now == 0) {
      return false;
    }
    written += now;
  }
  return true;
}

// One event of the program's source in the Application log, `text` (in the
// ANSI code page, as every text of the program) its one insert. The wide
// call: the event log keeps UTF-16, and ReportEventA would convert with the
// thread's code page rather than the one the text is in. Neither call needs
// a registered source: unregistered, the event still goes to the
// Application log under this name. An event that cannot be written is
// dropped.
void WriteEvent(WORD type, DWORD id, const std::string& text) {
  UniqueEventSource source(RegisterEventSourceW(nullptr, kEventSource));
  if (!source) return;
  const std::wstring wide = WideFromCodePage(text, CP_ACP);
  const wchar_t* strings[] = {wide.c_str()};
  ReportEventW(source.get(), type, /*wCategory=*/0, id, /*lpUserSid=*/nullptr, 1, 0, strings,
               /*lpRawData=*/nullptr);
}

class Win32Windowing final : public Windowing {
 public:
  ~Win32Windowing() override {
    window_.reset();
    if (class_registered_) UnregisterClassA(kWindowClass, GetModuleHandleA(nullptr));
  }

  void InitializeApplication() override {
    if (window_) return;
    HINSTANCE instance = GetModuleHandleA(nullptr);
    WNDCLASSEXA window_class{};
    window_class.cbSize = sizeof(window_class);
    window_class.lpfnWndProc = ApplicationWindowProc;
    window_class.hInstance = instance;
    window_class.hIcon = LoadProgramIcon(instance, SM_CXICON, SM_CYICON);
    window_class.hIconSm = LoadProgramIcon(instance, SM_CXSMICON, SM_CYSMICON);
    window_class.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    window_class.lpszClassName = kWindowClass;
    if (RegisterClassExA(&window_class) == 0) throw Exception(LastErrorText("RegisterClassExA"));
    class_registered_ = true;

    // Zero size at the centre of the screen: visible, it draws nothing and
    // has no frame, yet it is an unowned window with WS_EX_APPWINDOW, so it
    // is the taskbar entry. The owned box gets none of its own.
    const int x = GetSystemMetrics(SM_CXSCREEN) / 2;
    const int y = GetSystemMetrics(SM_CYSCREEN) / 2;
    window_.reset(CreateWindowExA(WS_EX_APPWINDOW, kWindowClass, title_.c_str(),
                                  WS_POPUP | WS_SYSMENU | WS_MINIMIZEBOX, x, y, 0, 0, nullptr,
                                  nullptr, instance, nullptr));
    if (!window_) throw Exception(LastErrorText("CreateWindowExA"));
  }

  void SetApplicationTitle(const std::string& title) override {
    title_ = title;
    if (window_) SetWindowTextA(window_.get(), title_.c_str());
  }

  std::string ApplicationTitle() const override { return title_; }

  void ShowOutcomeBox(const std::string& text) override {
    // As if it had been shown and closed: the run goes on to its end.
    if (!WindowStationVisible()) return;
    HWND owner = window_.get();
    // The entry appears with the box and goes with it. SW_SHOWNA leaves the
    // activation to the box.
    if (owner != nullptr) ShowWindow(owner, SW_SHOWNA);
    // No icon flag: no image in the box, and no sound on current Windows.
    // Application-modal to its owner; task-modal when there is none.
    const UINT style = MB_OK | (owner != nullptr ? MB_APPLMODAL : MB_TASKMODAL);
    const int result = MessageBoxA(owner, text.c_str(), title_.c_str(), style);
    const std::string failure = result == 0 ? LastErrorText("MessageBoxA") : std::string();
    if (owner != nullptr) ShowWindow(owner, SW_HIDE);
    // IDOK (Enter, the button, the close button) and IDCANCEL (Esc) alike
    // continue the run.
    if (result == 0) throw Exception(failure);
  }

  // Where standard output (an answer) or standard error (a usage error) is a
  // file or a pipe, the text goes there, as a script expects; otherwise (a
  // double-click, a shortcut: a GUI program has no console) the answer and
  // the usage error alike come in a box like the outcome's.
  void ShowMessage(const std::string& text, MessageKind kind) override {
    const bool answer = kind == MessageKind::kAnswer;
    if (HANDLE out = RedirectedStandardHandle(answer ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE)) {
      if (!WriteText(out, text) && answer) throw Exception(LastErrorText("WriteFile"));
      return;
    }
    std::string shown = text;
    while (!shown.empty() && shown.back() == '\n') shown.pop_back();
    ShowOutcomeBox(shown);
  }

  // A warning, not an error: the run itself completed, and the next one may
  // well set the clock. Nothing for a run that did (no information event):
  // Windows logs each change of the clock itself (System log, Kernel-General
  // event 1), and an hourly task would bury the warnings under a line a run.
  void ReportFailureReason(const std::string& line) override {
    WriteEvent(EVENTLOG_WARNING_TYPE, kClockNotSetEventId, line);
  }

  void ReportNote(const std::string&) override {}

  // Unseen (a task's run), the report goes to the Application log as an
  // error instead, its text as the box would show it: nobody would read it
  // anywhere else, and the exit code alone does not say what failed.
  void ShowLastChanceReport(const std::string& caption, const std::string& text) override {
    if (!WindowStationVisible()) {
      WriteEvent(EVENTLOG_ERROR_TYPE, kUnseenReportEventId, text);
      return;
    }
    MessageBoxA(nullptr, text.c_str(), caption.c_str(), MB_OK | MB_ICONSTOP | MB_TASKMODAL);
  }

  void ShowRuntimeErrorBox(const std::string& caption, const std::string& text) override {
    if (!WindowStationVisible()) return;
    MessageBoxA(nullptr, text.c_str(), caption.c_str(), MB_OK);
  }

 private:
  std::string title_;
  bool class_registered_ = false;
  UniqueWindow window_;
};

}  // namespace

std::wstring WideFromCodePage(std::string_view text, unsigned code_page) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int length = MultiByteToWideChar(code_page, 0, text.data(), size, nullptr, 0);
  if (length <= 0) return {};
  std::wstring wide(static_cast<size_t>(length), L'\0');
  if (MultiByteToWideChar(code_page, 0, text.data(), size, wide.data(), length) != length) {
    return {};
  }
  return wide;
}

Windowing& SystemWindowing() {
  // Destroyed at process end, after the run: the hidden window goes last.
  static Win32Windowing windowing;
  return windowing;
}

}  // namespace quorvane
