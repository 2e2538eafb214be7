// The benchmarks' helpers inside Wine: a stopwatch for the start-up and the hand-off floors of
// Connect, and the throughput benchmark's launcher.
//
// Usage: bench_driver wait-visible TITLE [ms] | open-when-up PORT URL [ms]
//        | start-open-when-up PORT URL ms COMMAND_LINE | run-tool OUTPUT COMMAND_LINE
// wait-visible is the start-up benchmark's stopwatch: it prints "waiting", then, as soon as a
// top-level window titled TITLE is visible, the time (Unix) and closes that window.
// open-when-up is the connect benchmark's hand-off floor: it prints "polling", waits for
// 127.0.0.1:PORT to answer as the program's tunnel watch does, then opens URL through the same
// ShellExecuteW call as the program, without any window of Kestrune's. start-open-when-up is its
// launcher floor: it prints "ready", and at a byte on its input the time (Unix); then it starts
// COMMAND_LINE through the Win32 layer's Launch and hands off alike; a second byte ends that
// program. run-tool starts COMMAND_LINE through Launch in a job that ends it with this helper, as
// the program starts plink: OUTPUT "nul" gives it NUL for all three standard handles; a number of
// ms gives it pipes for its output, emptied every that many ms as the program's watcher empties
// them, and copied to our standard output. It prints "started PID", then waits for the tool's end.
// Exit code 0 means the step worked; what went wrong goes to stderr.
#include <winsock2.h>  // before windows.h
#include <windows.h>

#include <shellapi.h>

#include <algorithm>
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

// Copies what `pipe` holds so far to our standard output, without blocking.
void Drain(HANDLE pipe) {
  DWORD available = 0;
  while (::PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr) && available > 0) {
    char chunk[4096];
    DWORD read = 0;
    if (!::ReadFile(pipe, chunk, std::min<DWORD>(available, sizeof chunk), &read, nullptr) ||
        read == 0)
      return;
    std::fwrite(chunk, 1, read, stdout);
  }
  std::fflush(stdout);
}

// The program's way of running plink, without the program: the same Launch, a job of the same
// kind, and (unless OUTPUT is "nul") pipes of the same size, emptied at a chosen pace.
int RunTool(const std::wstring& output, std::wstring command) {
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  unique_hfile nothing(::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                     OPEN_EXISTING, 0, nullptr));
  if (!nothing) return Fail("no NUL device");
  const bool piped = output != L"nul";
  const DWORD pace =
      piped ? static_cast<DWORD>(std::wcstoul(output.c_str(), nullptr, 10)) : INFINITE;
  unique_handle out_read, out_write, err_read, err_write;
  if (piped) {
    for (auto [read, write] : {std::pair{&out_read, &out_write}, {&err_read, &err_write}}) {
      if (!::CreatePipe(read->put(), write->put(), &inheritable, 64 * 1024) ||
          !::SetHandleInformation(read->get(), HANDLE_FLAG_INHERIT, 0))
        return Fail("no pipe");
    }
  }
  const unique_handle job = kestrune::win32::KillOnCloseJob();
  if (!job) return Fail("no job");
  kestrune::win32::LaunchOptions launch;
  launch.command_line = std::move(command);
  launch.input = nothing.get();
  launch.output = piped ? out_write.get() : nothing.get();
  launch.error = piped ? err_write.get() : nothing.get();
  launch.job = job.get();
  unique_process_information tool;
  try {
    tool = kestrune::win32::Launch(launch);
  } catch (const std::exception&) {
    return Fail("the tool did not start");
  }
  // Our copies go, so that the pipes end with the tool.
  out_write.reset();
  err_write.reset();
  std::printf("started %lu\n", tool.process_id);
  std::fflush(stdout);
  for (;;) {
    const DWORD woke = ::WaitForSingleObject(tool.process.get(), pace);
    if (piped) {
      Drain(out_read.get());
      Drain(err_read.get());
    }
    if (woke != WAIT_TIMEOUT) return 0;
  }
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
  if (command == L"run-tool") {
    if (argc < 4) return Fail("which output and command line?");
    return RunTool(argv[2], argv[3]);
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
