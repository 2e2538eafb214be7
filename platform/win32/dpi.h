// The window's sizes at the monitor's density: the layout is drawn at 96 DPI and scaled.
#pragma once

#include <windows.h>

namespace kestrune::win32 {

// The density the layout's pixel sizes are given at.
inline constexpr int kDesignDpi = 96;

// `pixels` at the design density, at `dpi`.
int Scale(int pixels, UINT dpi);

// The density of the monitor `hwnd` is on; the design density when the system cannot tell.
UINT WindowDpi(HWND hwnd);

// Grows `rect` from the client area of a window with `style` and `ex_style` to the whole window.
void AdjustForDpi(RECT& rect, DWORD style, DWORD ex_style, UINT dpi);

// The font of message boxes, which the layout's sizes were made for: Segoe UI 9 pt on current
// Windows, Tahoma 8 pt on older versions and on Wine.
LOGFONTW MessageFont(UINT dpi);

}  // namespace kestrune::win32
