// The main window's look and layout: its icon, place, size, style and controls, at the design
// density.
#pragma once

#include <windows.h>

#include "platform/win32/control_ids.h"
#include "platform/win32/handles.h"

namespace kestrune::win32 {

// The layout below is in pixels at the design density (dpi.h) and scaled to the monitor's.
inline constexpr POINT kWindowOrigin{256, 166};
inline constexpr int kClientWidth = 320;
inline constexpr int kClientHeight = 240;

inline constexpr DWORD kWindowStyle = WS_OVERLAPPEDWINDOW;
inline constexpr DWORD kWindowExStyle = 0;

inline constexpr DWORD kEditStyle = WS_CHILD | WS_VISIBLE | WS_TABSTOP | ES_AUTOHSCROLL;
inline constexpr DWORD kButtonStyle = WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON;
// Return in any edit presses Connect: the dialog manager asks the window for its default button.
inline constexpr DWORD kDefaultButtonStyle = WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON;
// Labels start where the layout puts them and never wrap: a font a little wider than designed
// (Wine's Tahoma renders "IP address" 2 px wider) loses the blank after the last letter
// instead of moving "address" to an invisible second line.
inline constexpr DWORD kLabelStyle = WS_CHILD | WS_VISIBLE | SS_LEFTNOWORDWRAP | SS_NOPREFIX;

struct ControlLayout {
  int id;
  const wchar_t* window_class;
  const wchar_t* text;
  DWORD style;
  DWORD ex_style;
  int left, top, width, height;
};

// Created in this order: the dialog manager's tab order is the z-order of the tab stops, and
// screen readers name an edit after the label just before it in z-order. Labels are no tab
// stops, so placing each one right before its edit leaves the tab order as it was.
inline constexpr ControlLayout kControls[] = {
    {kIdLabelIp, L"Static", L"IP address", kLabelStyle, 0, 47, 24, 53, 15},
    {kIdIp, L"Edit", L"", kEditStyle, WS_EX_CLIENTEDGE, 112, 16, 80, 23},
    {kIdLabelUser, L"Static", L"Username", kLabelStyle, 0, 47, 48, 53, 15},
    {kIdUser, L"Edit", L"", kEditStyle, WS_EX_CLIENTEDGE, 112, 40, 80, 23},
    {kIdLabelPassword, L"Static", L"Password", kLabelStyle, 0, 50, 72, 50, 15},
    {kIdPassword, L"Edit", L"", kEditStyle | ES_PASSWORD, WS_EX_CLIENTEDGE, 112, 64, 80, 23},
    {kIdConnect, L"Button", L"Connect", kDefaultButtonStyle, 0, 112, 96, 80, 25},
    {kIdTrust, L"Button", L"Register Host", kButtonStyle, 0, 112, 128, 80, 25},
};

// Gives the window class the program's icon, large and small; Windows' default one when missing.
// Shared icons belong to the system.
void LoadWindowIcons(WNDCLASSEXW& window_class, HINSTANCE instance);

// Creates the main window without its controls, at its place and with its client size at the
// design density (PlaceWindow then fits it to its monitor's); `param` reaches WM_NCCREATE. Null
// when it cannot be created, GetLastError then says why.
HWND CreateMainFrame(const wchar_t* window_class, const wchar_t* title, HINSTANCE instance,
                     void* param);

// Creates the controls of `window`, unplaced; PlaceWindow places them. False when one cannot be
// created, GetLastError then says why.
bool CreateWindowControls(HWND window, HINSTANCE instance);

// Places and sizes `window` and its controls at `dpi`, with its top left corner at `origin`, and
// gives the controls the message font at that density. Returns the font, which must outlive the
// controls' use of it; null when it could not be made (the controls keep the system font).
unique_hfont PlaceWindow(HWND window, UINT dpi, POINT origin);

}  // namespace kestrune::win32
