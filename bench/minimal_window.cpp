// The start-up benchmark's floors: the least a Win32 program does to show a window, and the
// program's own window doing nothing, both built and themed like Kestrune.exe (same toolchain,
// static, its manifest, common controls v6), so that all are timed under the same Wine.
#include <windows.h>

#include <commctrl.h>

#include <cwchar>

#include "platform/win32/dpi.h"
#include "platform/win32/window_layout.h"

namespace {

using namespace kestrune::win32;

LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_DESTROY) {
    ::PostQuitMessage(0);
    return 0;
  }
  return ::DefWindowProcW(hwnd, message, wparam, lparam);
}

}  // namespace

// "window" as the argument shows the program's window (its icon, place, controls and font);
// without it, a bare window of the program's size.
int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR command_line, int show_command) {
  const bool program_window = std::wcscmp(command_line, L"window") == 0;
  // The themed controls' library, loaded as the program loads it for its own.
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES};
  ::InitCommonControlsEx(&controls);
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = WindowProc;
  window_class.hInstance = instance;
  if (program_window) LoadWindowIcons(window_class, instance);
  window_class.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  window_class.lpszClassName = L"KestruneStartupFloor";
  if (::RegisterClassExW(&window_class) == 0) return 1;
  // Kestrune's place, client size and style, so that both frames draw as much.
  HWND hwnd = CreateMainFrame(
      window_class.lpszClassName,
      program_window ? L"Kestrune window floor" : L"Kestrune start-up floor", instance, nullptr);
  if (hwnd == nullptr) return 1;
  // The program's controls, placed and given their font at the window's density by the
  // program's own code; nothing more happens with them. The font lives as long as the process.
  unique_hfont font;
  if (program_window) {
    if (!CreateWindowControls(hwnd, instance)) return 1;
    font = PlaceWindow(hwnd, WindowDpi(hwnd), kWindowOrigin);
    ::SetFocus(::GetDlgItem(hwnd, kIdIp));
  }
  ::ShowWindow(hwnd, show_command);
  ::UpdateWindow(hwnd);
  MSG message{};
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
    if (::IsDialogMessageW(hwnd, &message)) continue;
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
  return 0;
}
