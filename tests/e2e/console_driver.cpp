// Answers the Register Host console of a running Kestrune from outside, for the end-to-end tests.
//
// Usage: console_driver y|n|none|pass:TEXT [ms]
//   Finds the script's console (the cmd.exe that Kestrune.exe started), attaches to it, answers
//   the host-key question with y or n (none: the question must not come; pass:TEXT: it must not
//   come, and TEXT is typed at the key's passphrase prompt instead), waits for the script's
//   last line, presses a key for its "pause" and waits until the script has ended. ms bounds
//   each wait (default 60000). The console's text goes to stdout as UTF-8, with a first line
//   "console-window: visible|hidden|none"; what went wrong goes to stderr. Exit code 0: all done.
#include <windows.h>
#include <tlhelp32.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "platform/win32/handles.h"
#include "platform/win32/utf.h"
#include "tests/support/poll.h"

namespace {

using kestrune::test::PollUntil;
using kestrune::win32::Narrow;
using kestrune::win32::unique_handle;
using kestrune::win32::unique_hfile;

constexpr wchar_t kQuestion[] = L"Store key in cache?";
constexpr wchar_t kDone[] = L"Done register host";
constexpr wchar_t kPassphrasePrompt[] = L"Passphrase for key";
constexpr wchar_t kPassphraseAnswer[] = L"pass:";

DWORD g_wait_ms = 60000;

struct Process {
  DWORD id;
  DWORD parent;
  std::wstring name;
};

std::vector<Process> Processes() {
  std::vector<Process> list;
  unique_hfile snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) return list;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more;
       more = ::Process32NextW(snapshot.get(), &entry)) {
    list.push_back({entry.th32ProcessID, entry.th32ParentProcessID, entry.szExeFile});
  }
  return list;
}

bool NameIs(const std::wstring& name, const wchar_t* wanted) {
  return ::lstrcmpiW(name.c_str(), wanted) == 0;
}

// The script's cmd.exe, known by its parent: Wine's own background cmd.exe processes (and the
// tests' keeper) have other parents.
std::optional<DWORD> ScriptConsoleProcess() {
  const std::vector<Process> list = Processes();
  for (const Process& program : list) {
    if (!NameIs(program.name, L"Kestrune.exe")) continue;
    for (const Process& child : list) {
      if (child.parent == program.id && NameIs(child.name, L"cmd.exe")) return child.id;
    }
  }
  return std::nullopt;
}

// The whole screen buffer, one line per row without trailing blanks.
std::wstring ScreenText(HANDLE output) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!::GetConsoleScreenBufferInfo(output, &info)) return {};
  const DWORD width = static_cast<DWORD>(info.dwSize.X);
  const DWORD cells = width * static_cast<DWORD>(info.dwSize.Y);
  std::wstring raw(cells, L' ');
  DWORD read = 0;
  if (!::ReadConsoleOutputCharacterW(output, raw.data(), cells, COORD{0, 0}, &read)) return {};
  raw.resize(read);
  std::wstring text;
  for (DWORD start = 0; start < raw.size(); start += width) {
    std::wstring row = raw.substr(start, width);
    row.erase(row.find_last_not_of(L' ') + 1);
    text += row;
    text += L'\n';
  }
  text.erase(text.find_last_not_of(L'\n') + 1);
  return text;
}

bool Type(HANDLE input, const std::wstring& keys) {
  std::vector<INPUT_RECORD> records;
  for (wchar_t key : keys) {
    const WORD virtual_key = key == L'\r' ? VK_RETURN : LOBYTE(::VkKeyScanW(key));
    for (BOOL down : {TRUE, FALSE}) {
      INPUT_RECORD record{};
      record.EventType = KEY_EVENT;
      record.Event.KeyEvent.bKeyDown = down;
      record.Event.KeyEvent.wRepeatCount = 1;
      record.Event.KeyEvent.wVirtualKeyCode = virtual_key;
      record.Event.KeyEvent.wVirtualScanCode =
          static_cast<WORD>(::MapVirtualKeyW(virtual_key, MAPVK_VK_TO_VSC));
      record.Event.KeyEvent.uChar.UnicodeChar = key;
      records.push_back(record);
    }
  }
  DWORD written = 0;
  return ::WriteConsoleInputW(input, records.data(), static_cast<DWORD>(records.size()),
                              &written) &&
         written == records.size();
}

int Fail(const std::string& why, const std::wstring& screen) {
  std::fprintf(stderr, "console_driver: %s\n", why.c_str());
  if (!screen.empty()) std::fprintf(stderr, "--- console ---\n%s\n---\n", Narrow(screen).c_str());
  return 1;
}

int Run(const std::wstring& answer) {
  std::optional<DWORD> console_id;
  if (!PollUntil(std::chrono::milliseconds(g_wait_ms),
                 [&] { return (console_id = ScriptConsoleProcess()).has_value(); })) {
    return Fail("Kestrune.exe started no cmd.exe (is Register Host's console open?)", {});
  }
  unique_handle script(::OpenProcess(SYNCHRONIZE, FALSE, *console_id));
  if (!script) return Fail("cannot open the script's process", {});

  // A process has one console at most: ours (if any) has to go before we can join the script's.
  ::FreeConsole();
  if (!PollUntil(std::chrono::milliseconds(5000),
                 [&] { return ::AttachConsole(*console_id) != 0; })) {
    return Fail("AttachConsole failed with error " + std::to_string(::GetLastError()), {});
  }
  HWND window = ::GetConsoleWindow();
  const char* shown = !window ? "none" : ::IsWindowVisible(window) ? "visible" : "hidden";
  unique_hfile output(::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                    nullptr));
  unique_hfile input(::CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                   nullptr));
  if (!output || !input) {
    return Fail("cannot open the console's buffers", {});
  }

  std::wstring screen;
  const auto shows = [&](const wchar_t* text) {
    screen = ScreenText(output.get());
    return screen.find(text) != std::wstring::npos;
  };

  if (answer == L"y" || answer == L"n") {
    if (!PollUntil(std::chrono::milliseconds(g_wait_ms),
                   [&] { return shows(kQuestion) || shows(kDone); }) ||
        !shows(kQuestion)) {
      return Fail("the host-key question did not come", screen);
    }
    if (!Type(input.get(), answer + L"\r")) return Fail("typing the answer failed", screen);
  }
  const bool passphrase = answer.rfind(kPassphraseAnswer, 0) == 0;
  if (passphrase) {
    if (!PollUntil(std::chrono::milliseconds(g_wait_ms),
                   [&] { return shows(kPassphrasePrompt) || shows(kDone); }) ||
        !shows(kPassphrasePrompt)) {
      return Fail("the passphrase prompt did not come", screen);
    }
    if (!Type(input.get(), answer.substr(std::size(kPassphraseAnswer) - 1) + L"\r")) {
      return Fail("typing the passphrase failed", screen);
    }
  }
  if (!PollUntil(std::chrono::milliseconds(g_wait_ms), [&] { return shows(kDone); })) {
    // Return cancels a question that came unasked, so that the console can still be closed.
    if (shows(kQuestion)) Type(input.get(), L"\r");
    return Fail("the script did not reach \"Done register host\"", screen);
  }
  if ((answer == L"none" || passphrase) && shows(kQuestion)) {
    return Fail("the host-key question came although the key is stored", screen);
  }
  // "pause" may not be reading yet; a key that comes too early is repeated.
  bool ended = false;
  for (int attempt = 0; attempt < 10 && !ended; ++attempt) {
    if (!Type(input.get(), L"\r")) return Fail("pressing a key failed", screen);
    ended = ::WaitForSingleObject(script.get(), 1000) == WAIT_OBJECT_0;
  }
  const std::wstring last = ScreenText(output.get());
  if (!last.empty()) screen = last;
  ::FreeConsole();
  if (!ended && ::WaitForSingleObject(script.get(), g_wait_ms) != WAIT_OBJECT_0) {
    return Fail("the script did not end after a key press", screen);
  }
  std::printf("console-window: %s\n%s\n", shown, Narrow(screen).c_str());
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: console_driver y|n|none|pass:TEXT [ms]\n");
    return 2;
  }
  const std::wstring answer = argv[1];
  if (answer != L"y" && answer != L"n" && answer != L"none" &&
      answer.rfind(kPassphraseAnswer, 0) != 0) {
    std::fprintf(stderr, "console_driver: the answer must be y, n, none or pass:TEXT\n");
    return 2;
  }
  if (argc == 3) g_wait_ms = static_cast<DWORD>(std::wcstoul(argv[2], nullptr, 10));
  return Run(answer);
}
