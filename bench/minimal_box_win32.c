/* minimal_box_win32.exe: the least a Windows program does to show the box
 * Quorvane shows, for bench/wine_side_by_side.sh: one message box captioned
 * "Quorvane v1.2" with the text ":o)" and an OK button, and nothing else (no
 * network, no clock, no window of its own). Built with the mingw-w64 cross
 * compiler as a GUI program. */
#include <windows.h>

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR command_line, int show) {
  (void)instance;
  (void)previous;
  (void)command_line;
  (void)show;
  MessageBoxA(NULL, ":o)", "Quorvane v1.2", MB_OK);
  return 0;
}
