// The main window's class name, title and control IDs, shared with the GUI test driver.
#pragma once

namespace kestrune::win32 {

inline constexpr wchar_t kMainWindowClass[] = L"KestruneMainWindow";
inline constexpr wchar_t kMainWindowTitle[] = L"Kestrune";

// IDs 1 and 2 are IDOK and IDCANCEL, which the dialog manager sends for Enter and Escape; the
// controls stay clear of them so those keys do not look like button clicks.
enum ControlId : int {
  kIdIp = 101,
  kIdUser = 102,
  kIdPassword = 103,
  kIdConnect = 104,
  kIdTrust = 105,
  kIdLabelIp = 201,
  kIdLabelUser = 202,
  kIdLabelPassword = 203,
};

}  // namespace kestrune::win32
