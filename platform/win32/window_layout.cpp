// The main window's look and layout: its icon, place, size, style and controls, at the design
// density.
#include "platform/win32/window_layout.h"

#include "platform/win32/dpi.h"

namespace kestrune::win32 {

void LoadWindowIcons(WNDCLASSEXW& window_class, HINSTANCE instance) {
  window_class.hIcon = ::LoadIconW(instance, L"MAINICON");
  window_class.hIconSm = static_cast<HICON>(
      ::LoadImageW(instance, L"MAINICON", IMAGE_ICON, ::GetSystemMetrics(SM_CXSMICON),
                   ::GetSystemMetrics(SM_CYSMICON), LR_SHARED));
}

HWND CreateMainFrame(const wchar_t* window_class, const wchar_t* title, HINSTANCE instance,
                     void* param) {
  RECT frame{0, 0, kClientWidth, kClientHeight};
  AdjustForDpi(frame, kWindowStyle, kWindowExStyle, kDesignDpi);
  return ::CreateWindowExW(kWindowExStyle, window_class, title, kWindowStyle, kWindowOrigin.x,
                           kWindowOrigin.y, frame.right - frame.left, frame.bottom - frame.top,
                           nullptr, nullptr, instance, param);
}

bool CreateWindowControls(HWND window, HINSTANCE instance) {
  for (const ControlLayout& layout : kControls) {
    // Placed and given their font by PlaceWindow, once the window's DPI is known.
    if (::CreateWindowExW(layout.ex_style, layout.window_class, layout.text, layout.style, 0, 0, 0,
                          0, window, reinterpret_cast<HMENU>(static_cast<INT_PTR>(layout.id)),
                          instance, nullptr) == nullptr) {
      return false;
    }
  }
  // The common controls' default mask is a dot; the form shows asterisks.
  ::SendMessageW(::GetDlgItem(window, kIdPassword), EM_SETPASSWORDCHAR, L'*', 0);
  return true;
}

unique_hfont PlaceWindow(HWND window, UINT dpi, POINT origin) {
  RECT frame{0, 0, Scale(kClientWidth, dpi), Scale(kClientHeight, dpi)};
  AdjustForDpi(frame, kWindowStyle, kWindowExStyle, dpi);
  // On failure the window keeps its previous size, still usable.
  ::SetWindowPos(window, nullptr, origin.x, origin.y, frame.right - frame.left,
                 frame.bottom - frame.top, SWP_NOZORDER | SWP_NOACTIVATE);
  const LOGFONTW description = MessageFont(dpi);
  unique_hfont font(::CreateFontIndirectW(&description));
  for (const ControlLayout& layout : kControls) {
    const HWND control = ::GetDlgItem(window, layout.id);
    // Without the font the controls keep the system font: larger, but everything still works.
    if (font) ::SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font.get()), TRUE);
    // On failure the control stays where it was; the window still works.
    ::SetWindowPos(control, nullptr, Scale(layout.left, dpi), Scale(layout.top, dpi),
                   Scale(layout.width, dpi), Scale(layout.height, dpi),
                   SWP_NOZORDER | SWP_NOACTIVATE);
  }
  return font;
}

}  // namespace kestrune::win32
