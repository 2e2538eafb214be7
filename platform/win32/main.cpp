// Program entry: sets up the common controls, the window and its logic, and runs the window.
#include <windows.h>
#include <commctrl.h>

#include <exception>

#include "app/form.h"
#include "platform/win32/main_window.h"
#include "platform/win32/utf.h"
#include "platform/win32/win32_system.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show_command) {
  INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_STANDARD_CLASSES};
  // Without it the controls come from user32 instead: unthemed, but the same controls.
  ::InitCommonControlsEx(&controls);

  try {
    // The window outlives the system object, whose threads post to it until they are stopped.
    kestrune::win32::MainWindow window(instance);
    kestrune::win32::Win32System system(window.Poster());
    kestrune::TForm1 form(window, system);
    window.Create(form, show_command);
    return window.Run();
  } catch (const std::exception& error) {
    // No window to own the box; its "Kestrune" caption names the program.
    ::MessageBoxW(nullptr, kestrune::win32::Widen(error.what()).c_str(), L"Kestrune",
                  MB_OK | MB_ICONERROR);
    return 1;
  }
}
