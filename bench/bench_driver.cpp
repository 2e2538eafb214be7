// The benchmarks' helpers inside Wine: a stopwatch for the start-up and the hand-off floors of
// Connect.
//
// Usage: bench_driver wait-visible TITLE [ms] | open-when-up PORT URL [ms]
//        | start-open-when-up PORT URL ms COMMAND_LINE
// wait-visible is the start-up benchmark's stopwatch: it prints "waiting", then, as soon as a
// top-level window titled TITLE is visible, the time (Unix) and closes that window.
// open-when-up is the connect benchmark's hand-off floor: it prints "polling", waits for
// 127.0.0.1:PORT to answer as the program's tunnel watch does, then opens URL through the same
// ShellExecuteW call as the program, without any window of Kestrune's. start-open-when-up is its
// launcher floor: it prints "ready", and at a byte on its input the time (Unix); then it starts
// COMMAND_LINE through the Win32 layer's Launch and hands off alike; a second byte ends that
// program. Exit code 0 means the step worked; what went wrong goes to stderr.
#include <winsock2.h>  // before windows.h
#include <windows.h>

#include <shellapi.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <string>

#include "platform/win32/handles.h"
#include "platform/win32/launch.h"
#include "platform/win32/net.h"
#include "platform/win32/utf.h"
#include "tests/drivers/driver_support.h"
#include "tests/support/poll.h"

namespace {

using namespace kestrune::win32;
using kestrune::test::PollUntil;
using kestrune::test::PrintNow;
using kestrune::test::WaitArgument;

int Fail(const std::string& why) {
  std::fprintf(stderr, "bench_driver: %s\n", why.c_str());
  return 1;
}

// Waits for 127.0.0.1:PORT to answer, at the program's pace, then opens URL as the program does.
int WaitAndOpen(unsigned short port, const wchar_t* url, DWORD ms) {
  // The same pace as the program's watch: a 10 ms connect attempt, then 10 ms of rest.
  constexpr std::chrono::milliseconds kPoll{10};
  if (!PollUntil(
          std::chrono::milliseconds(ms), [&] { return LoopbackPortAnswers(port, kPoll); }, kPoll))
    return Fail("the port never answered");
  ::ShellExecuteW(nullptr, L"open", url, nullptr, nullptr, SW_SHOWNORMAL);
  return 0;
}

int OpenWhenUp(unsigned short port, const wchar_t* url, DWORD ms) {
  WSADATA data;
  if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) return Fail("no sockets");
  std::printf("polling\n");
  std::fflush(stdout);
  return WaitAndOpen(port, url, ms);
}

// The launcher floor: a Windows program that is already running starts the tool itself, with
// Launch, when a byte arrives on its input, then hands off as open-when-up does. A second
// byte (or the input's end) ends the tool.
int StartOpenWhenUp(unsigned short port, const wchar_t* url, DWORD ms, std::wstring command) {
  WSADATA data;
  if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) return Fail("no sockets");
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  // plink wants standard handles; without a console it has none of its own.
  unique_hfile nothing(::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                     OPEN_EXISTING, 0, nullptr));
  if (!nothing) return Fail("no NUL device");
  kestrune::win32::LaunchOptions launch;
  launch.command_line = std::move(command);
  launch.input = launch.output = launch.error = nothing.get();
  std::printf("ready\n");
  std::fflush(stdout);
  const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
  char go = 0;
  DWORD got = 0;
  if (!::ReadFile(input, &go, 1, &got, nullptr) || got != 1) return Fail("no start signal");
  PrintNow();
  unique_process_information tool;
  try {
    tool = kestrune::win32::Launch(launch);
  } catch (const std::exception&) {
    return Fail("the tool did not start");
  }
  const int result = WaitAndOpen(port, url, ms);
  ::ReadFile(input, &go, 1, &got, nullptr);  // the end signal, or the input's end: both end it
  ::TerminateProcess(tool.process.get(), 1);
  ::WaitForSingleObject(tool.process.get(), 5000);
  return result;
}

int WaitVisible(const wchar_t* title, DWORD ms) {
  std::printf("waiting\n");
  std::fflush(stdout);
  HWND shown = nullptr;
  // Polled every millisecond: the usual pace would be much of what is measured.
  if (!PollUntil(
          std::chrono::milliseconds(ms),
          [&] { return (shown = ::FindWindowW(nullptr, title)) && ::IsWindowVisible(shown); },
          std::chrono::milliseconds(1)))
    return Fail("no visible window titled " + Narrow(title));
  PrintNow();
  return ::PostMessageW(shown, WM_CLOSE, 0, 0) ? 0 : Fail("WM_CLOSE not posted");
}

int Run(int argc, wchar_t** argv) {
  if (argc < 2) return Fail("no command");
  const std::wstring command = argv[1];
  if (command == L"wait-visible") {
    if (argc < 3) return Fail("which title?");
    return WaitVisible(argv[2], WaitArgument(argc, argv, 3));
  }
  if (command == L"start-open-when-up") {
    if (argc < 6) return Fail("which port, URL, wait and command line?");
    return StartOpenWhenUp(static_cast<unsigned short>(std::wcstoul(argv[2], nullptr, 10)), argv[3],
                           WaitArgument(argc, argv, 4), argv[5]);
  }
  if (command == L"open-when-up") {
    if (argc < 4) return Fail("which port and URL?");
    return OpenWhenUp(static_cast<unsigned short>(std::wcstoul(argv[2], nullptr, 10)), argv[3],
                      WaitArgument(argc, argv, 4));
  }
  return Fail("unknown command " + Narrow(command));
}

}  // namespace

int wmain(int argc, wchar_t** argv) { return Run(argc, argv); }
