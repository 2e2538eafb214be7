// The window's sizes at the monitor's density: the layout is drawn at 96 DPI and scaled.
#include "platform/win32/dpi.h"

#include <cwchar>

#include "platform/win32/errors.h"
#include "platform/win32/handles.h"

namespace kestrune::win32 {

namespace {

// Only when the system cannot tell its message font: the classic dialog font.
constexpr int kFallbackFontPoints = 8;
constexpr wchar_t kFallbackFontFace[] = L"Tahoma";

// The per-monitor DPI functions exist from Windows 10 on; importing them directly would keep
// the program from starting on older systems.
template <typename Function>
Function UserFunction(const char* name) {
  return SystemFunction<Function>(L"user32.dll", name);
}

}  // namespace

int Scale(int pixels, UINT dpi) { return ::MulDiv(pixels, static_cast<int>(dpi), kDesignDpi); }

UINT WindowDpi(HWND hwnd) {
  static const auto get_dpi = UserFunction<decltype(&::GetDpiForWindow)>("GetDpiForWindow");
  if (get_dpi != nullptr) {
    if (const UINT dpi = get_dpi(hwnd); dpi != 0) return dpi;
  }
  if (const unique_window_dc dc = GetWindowDc(hwnd)) {
    if (const int dpi = ::GetDeviceCaps(dc.get().dc, LOGPIXELSY); dpi > 0) return dpi;
  }
  return kDesignDpi;
}

void AdjustForDpi(RECT& rect, DWORD style, DWORD ex_style, UINT dpi) {
  static const auto adjust =
      UserFunction<decltype(&::AdjustWindowRectExForDpi)>("AdjustWindowRectExForDpi");
  const BOOL adjusted = adjust != nullptr ? adjust(&rect, style, FALSE, ex_style, dpi)
                                          : ::AdjustWindowRectEx(&rect, style, FALSE, ex_style);
  // Without the frame added the client area only comes out a little small; still usable.
  static_cast<void>(adjusted);
}

LOGFONTW MessageFont(UINT dpi) {
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof(metrics);
  static const auto for_dpi =
      UserFunction<decltype(&::SystemParametersInfoForDpi)>("SystemParametersInfoForDpi");
  if (for_dpi != nullptr && for_dpi(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0, dpi)) {
    return metrics.lfMessageFont;
  }
  if (::SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0)) {
    // These come at the system's DPI, which may differ from the window's monitor.
    const unique_window_dc screen = GetWindowDc(nullptr);
    const int system_dpi = screen ? ::GetDeviceCaps(screen.get().dc, LOGPIXELSY) : 0;
    LOGFONTW font = metrics.lfMessageFont;
    if (system_dpi > 0) font.lfHeight = ::MulDiv(font.lfHeight, static_cast<int>(dpi), system_dpi);
    return font;
  }
  LOGFONTW font{};
  font.lfHeight = -::MulDiv(kFallbackFontPoints, static_cast<int>(dpi), 72);
  font.lfWeight = FW_NORMAL;
  font.lfCharSet = DEFAULT_CHARSET;
  wcscpy_s(font.lfFaceName, kFallbackFontFace);
  return font;
}

}  // namespace kestrune::win32
