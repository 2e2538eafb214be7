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

// The program's controls, placed and given their font at the window's density as the program
// does; nothing more happens with them.
void AddProgramControls(HWND hwnd, HINSTANCE instance) {
  const UINT dpi = WindowDpi(hwnd);
  RECT frame{0, 0, Scale(kClientWidth, dpi), Scale(kClientHeight, dpi)};
  AdjustForDpi(frame, kWindowStyle, kWindowExStyle, dpi);
  ::SetWindowPos(hwnd, nullptr, kWindowOrigin.x, kWindowOrigin.y, frame.right - frame.left,
                 frame.bottom - frame.top, SWP_NOZORDER | SWP_NOACTIVATE);
  const LOGFONTW description = MessageFont(dpi);
  // Lives as long as the process: the controls use it until the end.
  const HFONT font = ::CreateFontIndirectW(&description);
  for (const ControlLayout& layout : kControls) {
    const HWND control = ::CreateWindowExW(
        layout.ex_style, layout.window_class, layout.text, layout.style, Scale(layout.left, dpi),
        Scale(layout.top, dpi), Scale(layout.width, dpi), Scale(layout.height, dpi), hwnd,
        reinterpret_cast<HMENU>(static_cast<INT_PTR>(layout.id)), instance, nullptr);
    if (control != nullptr && font != nullptr) {
      ::SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    }
  }
  ::SendMessageW(::GetDlgItem(hwnd, kIdPassword), EM_SETPASSWORDCHAR, L'*', 0);
  ::SetFocus(::GetDlgItem(hwnd, kIdIp));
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
  if (program_window) {
    window_class.hIcon = ::LoadIconW(instance, L"MAINICON");
    window_class.hIconSm = static_cast<HICON>(
        ::LoadImageW(instance, L"MAINICON", IMAGE_ICON, ::GetSystemMetrics(SM_CXSMICON),
                     ::GetSystemMetrics(SM_CYSMICON), LR_SHARED));
  }
  window_class.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  window_class.lpszClassName = L"KestruneStartupFloor";
  if (::RegisterClassExW(&window_class) == 0) return 1;
  // Kestrune's client size and style, so that both frames draw as much.
  RECT frame{0, 0, kClientWidth, kClientHeight};
  AdjustForDpi(frame, kWindowStyle, kWindowExStyle, kDesignDpi);
  HWND hwnd =
      ::CreateWindowExW(kWindowExStyle, window_class.lpszClassName,
                        program_window ? L"Kestrune window floor" : L"Kestrune start-up floor",
                        kWindowStyle, kWindowOrigin.x, kWindowOrigin.y, frame.right - frame.left,
                        frame.bottom - frame.top, nullptr, nullptr, instance, nullptr);
  if (hwnd == nullptr) return 1;
  if (program_window) AddProgramControls(hwnd, instance);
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
