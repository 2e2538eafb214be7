// Drives the running Kestrune window from outside, one step per run, for scripted tests.
//
// Usage: ui_driver wait-window [ms] | set CONTROL TEXT | set-file CONTROL UTF8_FILE | get CONTROL
//        | focus | click BUTTON (prints when, as Unix time) | wait-idle [ms] | wait-dialog CAPTION
//        [ms] | answer-dialog CAPTION OK|Cancel | no-dialog CAPTION [ms] | close | wait-gone [ms]
//        | press-return CONTROL | end-session [keep] | resume (the wake-from-sleep broadcast)
// end-session plays a logoff as Windows does it: WM_QUERYENDSESSION, then WM_ENDSESSION, both
// answered within 10 s and without a box, then %TEMP%'s tool and script must be gone; then it ends
// the program's process (as Windows does, without WM_CLOSE or WM_DESTROY), unless "keep" is given.
// CONTROL is eIP, eUser, ePassword, bConnect or bTrust. Exit code 0 means the step worked; what
// went wrong goes to stderr, what was asked for (texts) to stdout as UTF-8. The benchmarks' own
// helpers are in bench/bench_driver.cpp.
#include <windows.h>

#include <cstdio>
#include <exception>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>

#include "platform/win32/control_ids.h"
#include "platform/win32/handles.h"
#include "platform/win32/utf.h"
#include "tests/drivers/driver_support.h"
#include "tests/support/poll.h"

namespace {

using namespace kestrune::win32;
using kestrune::test::kDefaultWaitMs;
using kestrune::test::PollUntil;
using kestrune::test::PrintNow;
using kestrune::test::WaitArgument;

int Fail(const std::string& why) {
  std::fprintf(stderr, "ui_driver: %s\n", why.c_str());
  return 1;
}

HWND MainWindow() { return ::FindWindowW(kMainWindowClass, kMainWindowTitle); }

std::optional<int> ControlId(const std::wstring& name) {
  static const std::map<std::wstring, int> ids = {
      {L"eIP", kIdIp},           {L"eUser", kIdUser},   {L"ePassword", kIdPassword},
      {L"bConnect", kIdConnect}, {L"bTrust", kIdTrust},
  };
  auto it = ids.find(name);
  if (it == ids.end()) return std::nullopt;
  return it->second;
}

// Through messages: GetWindowTextW does not ask a window of another process for its text.
std::wstring Text(HWND hwnd) {
  DWORD_PTR length = 0;
  if (!::SendMessageTimeoutW(hwnd, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 5000, &length)) {
    return {};
  }
  std::wstring text(length + 1, L'\0');
  DWORD_PTR copied = 0;
  ::SendMessageTimeoutW(hwnd, WM_GETTEXT, length + 1, reinterpret_cast<LPARAM>(text.data()),
                        SMTO_ABORTIFHUNG, 5000, &copied);
  text.resize(copied);
  return text;
}

std::wstring TempFile(const wchar_t* name) {
  wchar_t buffer[MAX_PATH] = {};
  const DWORD length = ::GetTempPathW(MAX_PATH, buffer);
  return std::wstring(buffer, length) + name;
}

// A message box of the program's with this caption.
HWND FindDialog(const std::wstring& caption) {
  HWND main = MainWindow();
  DWORD program = 0;
  if (main) ::GetWindowThreadProcessId(main, &program);
  HWND found = nullptr;
  for (HWND candidate = ::FindWindowExW(nullptr, nullptr, L"#32770", caption.c_str()); candidate;
       candidate = ::FindWindowExW(nullptr, candidate, L"#32770", caption.c_str())) {
    DWORD owner = 0;
    ::GetWindowThreadProcessId(candidate, &owner);
    if (!main || owner == program) {
      found = candidate;
      break;
    }
  }
  return found;
}

// The message of a message box: its static text that is not the icon.
std::wstring DialogMessage(HWND dialog) {
  std::wstring message;
  for (HWND child = ::FindWindowExW(dialog, nullptr, L"Static", nullptr); child;
       child = ::FindWindowExW(dialog, child, L"Static", nullptr)) {
    const std::wstring text = Text(child);
    if (text.size() > message.size()) message = text;
  }
  return message;
}

// A message box, or any other dialog, of the process `program`.
bool HasDialog(DWORD program) {
  for (HWND candidate = ::FindWindowExW(nullptr, nullptr, L"#32770", nullptr); candidate;
       candidate = ::FindWindowExW(nullptr, candidate, L"#32770", nullptr)) {
    DWORD owner = 0;
    ::GetWindowThreadProcessId(candidate, &owner);
    if (owner == program) return true;
  }
  return false;
}

// The checks of end-session, up to the end of the process.
int EndSessionChecks(HWND main, DWORD program) {
  // Sent, not posted, as Windows sends them: each returns once the window has handled it. A box
  // shown while handling it keeps it from returning.
  DWORD_PTR answer = 0;
  if (!::SendMessageTimeoutW(main, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_ABORTIFHUNG,
                             10000, &answer)) {
    return Fail("WM_QUERYENDSESSION got no answer within 10 s");
  }
  if (answer != TRUE) return Fail("the logoff was refused");
  if (HasDialog(program)) return Fail("a box appeared at WM_QUERYENDSESSION");
  if (!::SendMessageTimeoutW(main, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_ABORTIFHUNG, 10000,
                             &answer)) {
    return Fail("WM_ENDSESSION was not handled within 10 s");
  }
  if (HasDialog(program)) return Fail("a box appeared at WM_ENDSESSION");
  for (const wchar_t* name : {L"plink_qv.exe", L"plink_script.bat"}) {
    if (::GetFileAttributesW(TempFile(name).c_str()) != INVALID_FILE_ATTRIBUTES) {
      return Fail(Narrow(name) + " is still in %TEMP%");
    }
  }
  return 0;
}

int EndSession(HWND main, bool keep) {
  DWORD program = 0;
  ::GetWindowThreadProcessId(main, &program);
  const unique_handle process(::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, program));
  if (!process) return Fail("cannot open the program's process");
  const int result = EndSessionChecks(main, program);
  if (keep) return result;
  // Whatever the checks found, as Windows does after WM_ENDSESSION.
  if (!::TerminateProcess(process.get(), 0)) return Fail("cannot end the program");
  if (::WaitForSingleObject(process.get(), 10000) != WAIT_OBJECT_0) {
    return Fail("the program did not end");
  }
  return result;
}

int Run(int argc, wchar_t** argv) {
  if (argc < 2) return Fail("no command");
  const std::wstring command = argv[1];

  if (command == L"wait-window") {
    const bool ready = PollUntil(std::chrono::milliseconds(WaitArgument(argc, argv, 2)), [] {
      HWND main = MainWindow();
      return main && ::IsWindowVisible(main) &&
             ::GetFileAttributesW(TempFile(L"plink_qv.exe").c_str()) != INVALID_FILE_ATTRIBUTES &&
             ::GetFileAttributesW(TempFile(L"plink_script.bat").c_str()) != INVALID_FILE_ATTRIBUTES;
    });
    return ready ? 0 : Fail("the window did not come up with both files in %TEMP%");
  }
  if (command == L"wait-gone") {
    return PollUntil(std::chrono::milliseconds(WaitArgument(argc, argv, 2)),
                     [] { return MainWindow() == nullptr; })
               ? 0
               : Fail("the window is still there");
  }
  if (command == L"wait-dialog" || command == L"no-dialog") {
    if (argc < 3) return Fail("which caption?");
    const std::wstring caption = argv[2];
    HWND dialog = nullptr;
    PollUntil(std::chrono::milliseconds(WaitArgument(argc, argv, 3)),
              [&] { return (dialog = FindDialog(caption)) != nullptr; });
    if (command == L"no-dialog") {
      if (!dialog) return 0;
      std::printf("%s\n", Narrow(DialogMessage(dialog)).c_str());
      return Fail("a dialog appeared");
    }
    if (!dialog) return Fail("no dialog captioned " + Narrow(caption));
    std::printf("%s\n", Narrow(DialogMessage(dialog)).c_str());
    return 0;
  }
  if (command == L"answer-dialog") {
    if (argc < 4) return Fail("which caption and button?");
    HWND dialog = FindDialog(argv[2]);
    if (!dialog) return Fail("no dialog captioned " + Narrow(argv[2]));
    const int button = std::wstring(argv[3]) == L"Cancel" ? IDCANCEL : IDOK;
    HWND control = ::GetDlgItem(dialog, button);
    if (!control) return Fail("the dialog has no such button");
    ::PostMessageW(control, BM_CLICK, 0, 0);
    return PollUntil(std::chrono::milliseconds(kDefaultWaitMs), [&] { return !::IsWindow(dialog); })
               ? 0
               : Fail("dialog stays");
  }

  HWND main = MainWindow();
  if (!main) return Fail("no Kestrune window");
  if (command == L"close") {
    return ::PostMessageW(main, WM_CLOSE, 0, 0) ? 0 : Fail("WM_CLOSE not posted");
  }
  if (command == L"resume") {
    // As Windows tells every top-level window when the computer wakes from sleep.
    ::SendMessageW(main, WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC, 0);
    return 0;
  }
  if (command == L"end-session") {
    return EndSession(main, argc > 2 && std::wstring(argv[2]) == L"keep");
  }
  if (command == L"focus") {
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    if (!::GetGUIThreadInfo(::GetWindowThreadProcessId(main, nullptr), &info)) {
      return Fail("no thread info");
    }
    std::printf("%d\n", info.hwndFocus ? ::GetDlgCtrlID(info.hwndFocus) : 0);
    return 0;
  }
  if (command == L"wait-idle") {
    HWND connect = ::GetDlgItem(main, kIdConnect);
    return PollUntil(std::chrono::milliseconds(WaitArgument(argc, argv, 2)),
                     [&] { return ::IsWindowEnabled(connect) != 0; })
               ? 0
               : Fail("Connect stays disabled");
  }

  if (argc < 3) return Fail("which control?");
  const std::optional<int> id = ControlId(argv[2]);
  if (!id) return Fail("unknown control " + Narrow(argv[2]));
  HWND control = ::GetDlgItem(main, *id);
  if (!control) return Fail("the window has no such control");

  if (command == L"click") {
    // Posted: the click's handler may open a modal box, which a sent message would wait for.
    // The moment it was posted goes to stdout, so a benchmark can count from the click itself
    // rather than from this program's end.
    if (!::PostMessageW(control, BM_CLICK, 0, 0)) return Fail("click not posted");
    PrintNow();
    return 0;
  }
  if (command == L"press-return") {
    // Through the window's own message loop, as a key typed there would go: the dialog manager
    // in that loop decides what Return does.
    const LPARAM down = 1 | (::MapVirtualKeyW(VK_RETURN, MAPVK_VK_TO_VSC) << 16);
    return ::PostMessageW(control, WM_KEYDOWN, VK_RETURN, down) &&
                   ::PostMessageW(control, WM_CHAR, L'\r', down) &&
                   ::PostMessageW(control, WM_KEYUP, VK_RETURN, down | (3u << 30))
               ? 0
               : Fail("Return not posted");
  }
  if (command == L"get") {
    std::printf("%s\n", Narrow(Text(control)).c_str());
    return 0;
  }
  if (command == L"set" || command == L"set-file") {
    if (argc < 4) return Fail("which text?");
    std::wstring text = argv[3];
    if (command == L"set-file") {
      std::ifstream file(argv[3], std::ios::binary);
      if (!file) return Fail("cannot read " + Narrow(argv[3]));
      text = Widen(std::string(std::istreambuf_iterator<char>(file), {}));
    }
    DWORD_PTR result = 0;
    return ::SendMessageTimeoutW(control, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()),
                                 SMTO_ABORTIFHUNG, 5000, &result) &&
                   result
               ? 0
               : Fail("text not set");
  }
  return Fail("unknown command " + Narrow(command));
}

}  // namespace

int wmain(int argc, wchar_t** argv) { return Run(argc, argv); }
