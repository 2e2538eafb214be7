// Presses a button in another program's window by the window's caption and the button's text.
//
// Usage: dialog_driver press CAPTION BUTTON_TEXT [ms]
//        dialog_driver list          (the visible windows and their buttons, for a failure report)
// Waits up to ms (default 30000) for a visible top-level window captioned CAPTION with an enabled
// button whose text is BUTTON_TEXT (with its & mnemonic, e.g. "&Yes"), prints the texts of its
// static controls (what a message box says) as UTF-8, then clicks it. The installer's pages and
// message boxes are found this way, whatever their dialog ids.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/support/poll.h"

namespace {

struct Search {
  const wchar_t* caption;
  const wchar_t* text;
  HWND button = nullptr;
};

// Through messages: GetWindowTextW does not ask a control of another process for its text.
std::wstring Text(HWND hwnd) {
  DWORD_PTR length = 0;
  if (!::SendMessageTimeoutW(hwnd, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 5000, &length)) {
    return {};
  }
  std::wstring buffer(length + 1, L'\0');
  DWORD_PTR copied = 0;
  ::SendMessageTimeoutW(hwnd, WM_GETTEXT, buffer.size(), reinterpret_cast<LPARAM>(buffer.data()),
                        SMTO_ABORTIFHUNG, 5000, &copied);
  buffer.resize(copied);
  return buffer;
}

// UTF-8 on stdout: the shell compares it with what the test wrote, whatever the code page.
void PrintUtf8(const std::wstring& text) {
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), size,
                        nullptr, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), stdout);
  std::fputc('\n', stdout);
}

BOOL CALLBACK PrintStatic(HWND child, LPARAM) {
  wchar_t class_name[32] = {};
  ::GetClassNameW(child, class_name, 32);
  if (lstrcmpiW(class_name, L"Static") == 0 && ::IsWindowVisible(child)) PrintUtf8(Text(child));
  return TRUE;
}

BOOL CALLBACK FindButton(HWND child, LPARAM param) {
  auto* search = reinterpret_cast<Search*>(param);
  wchar_t class_name[32] = {};
  ::GetClassNameW(child, class_name, 32);
  if (lstrcmpiW(class_name, L"Button") == 0 && ::IsWindowVisible(child) &&
      ::IsWindowEnabled(child) && Text(child) == search->text) {
    search->button = child;
    return FALSE;
  }
  return TRUE;
}

BOOL CALLBACK FindWindowWithButton(HWND top, LPARAM param) {
  auto* search = reinterpret_cast<Search*>(param);
  if (::IsWindowVisible(top) && Text(top) == search->caption) {
    ::EnumChildWindows(top, FindButton, param);
  }
  return search->button == nullptr;
}

BOOL CALLBACK ListButton(HWND child, LPARAM) {
  wchar_t class_name[32] = {};
  ::GetClassNameW(child, class_name, 32);
  if (lstrcmpiW(class_name, L"Button") == 0 && ::IsWindowVisible(child)) {
    std::printf("    button \"%ls\"%s\n", Text(child).c_str(),
                ::IsWindowEnabled(child) ? "" : " (disabled)");
  }
  return TRUE;
}

BOOL CALLBACK ListWindow(HWND top, LPARAM) {
  if (::IsWindowVisible(top)) {
    std::printf("window \"%ls\"\n", Text(top).c_str());
    ::EnumChildWindows(top, ListButton, 0);
  }
  return TRUE;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc == 2 && std::wstring(argv[1]) == L"list") {
    ::EnumWindows(ListWindow, 0);
    return 0;
  }
  if (argc < 4 || std::wstring(argv[1]) != L"press") {
    std::fprintf(stderr, "usage: dialog_driver press CAPTION BUTTON_TEXT [ms] | list\n");
    return 2;
  }
  const DWORD ms = argc > 4 ? static_cast<DWORD>(std::wcstoul(argv[4], nullptr, 10)) : 30000;
  Search search{argv[2], argv[3]};
  const bool found = kestrune::test::PollUntil(std::chrono::milliseconds(ms), [&] {
    search.button = nullptr;
    ::EnumWindows(FindWindowWithButton, reinterpret_cast<LPARAM>(&search));
    return search.button != nullptr;
  });
  if (!found) {
    std::fprintf(stderr, "dialog_driver: no window \"%ls\" with a button \"%ls\"\n", argv[2],
                 argv[3]);
    return 1;
  }
  ::EnumChildWindows(::GetAncestor(search.button, GA_ROOT), PrintStatic, 0);
  std::fflush(stdout);
  // Posted: the click may open a modal box, which a sent message would wait for.
  ::PostMessageW(search.button, BM_CLICK, 0, 0);
  return 0;
}
