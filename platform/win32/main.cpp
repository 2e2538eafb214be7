// Program entry: sets up the common controls, the window and its logic, and runs the window.
#include <windows.h>
#include <commctrl.h>
#include <objbase.h>

#include <exception>

#include "app/form.h"
#include "base/messages.h"
#include "platform/win32/errors.h"
#include "platform/win32/main_window.h"
#include "platform/win32/utf.h"
#include "platform/win32/win32_system.h"

namespace {

// A DLL dropped beside the program (a Downloads folder) must never be loaded in place of the
// system's: from here on, DLLs that are loaded later come from the system folder only. What the
// program imports directly is loaded before this runs, which is why it imports only DLLs that
// Windows always takes from its own folder (a test checks the list).
void RestrictDllSearch() {
  // Present from Windows 8 on, and on Windows 7 with KB2533623; looked up so Vista still starts.
  const auto set_default = kestrune::win32::SystemFunction<decltype(&::SetDefaultDllDirectories)>(
      L"kernel32.dll", "SetDefaultDllDirectories");
  if (set_default == nullptr || !set_default(LOAD_LIBRARY_SEARCH_SYSTEM32)) {
    // Without it, at least the current folder leaves the search path.
    ::SetDllDirectoryW(L"");
  }
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show_command) {
  RestrictDllSearch();
  INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_STANDARD_CLASSES};
  // Without it the controls come from user32 instead: unthemed, but the same controls.
  ::InitCommonControlsEx(&controls);
  // The shell's documentation asks for COM, apartment-threaded, on a thread that calls
  // ShellExecuteEx: some handlers of an address or a script are COM objects. Without it those
  // still run through the shell's own fallback, so a failure only goes unused.
  const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);

  int code = 1;
  try {
    // The window outlives the system object, whose threads post to it until they are stopped.
    kestrune::win32::MainWindow window(instance);
    kestrune::win32::Win32System system(window.Poster());
    kestrune::TForm1 form(window, system.parts());
    window.Create(form, show_command);
    code = window.Run();
  } catch (const std::exception& error) {
    // No window to own the box; its "Kestrune" caption names the program.
    ::MessageBoxW(nullptr, kestrune::win32::Widen(error.what()).c_str(),
                  kestrune::win32::Widen(kestrune::ProgramCaption()).c_str(), MB_OK | MB_ICONERROR);
  }
  if (SUCCEEDED(com)) ::CoUninitialize();
  return code;
}
