// Starting a program hidden, with exactly the handles it is given, as this layer and its tests do.
#pragma once

#include <windows.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/win32/handles.h"

namespace kestrune::win32 {

struct LaunchOptions {
  // Which console the program gets: none at all, a hidden one of its own, or ours.
  enum class Console { kNone, kHidden, kShared };

  // The executable; empty: the first word of `command_line`, searched for as Windows does.
  std::wstring program;
  std::wstring command_line;
  // Its working folder; empty: ours.
  std::wstring directory;
  // Its standard handles, all three or none; they are inherited along with `inherit`.
  HANDLE input = nullptr;
  HANDLE output = nullptr;
  HANDLE error = nullptr;
  // The only handles of ours it inherits, besides the standard ones. Each must be inheritable.
  std::vector<HANDLE> inherit;
  // A job to put it in before it runs a single instruction; a job that refuses it is ignored.
  HANDLE job = nullptr;
  // Left suspended: the caller resumes its thread.
  bool suspended = false;
  Console console = Console::kNone;
  // How long a start that fails after the program was created waits for the program it ends.
  std::chrono::milliseconds end_wait{0};
};

// Starts the program hidden as `options` say. Throws LaunchError with the system's reason.
unique_process_information Launch(const LaunchOptions& options);

// A job that ends every process in it when its last handle is closed; null when the system
// refuses one, GetLastError then says why.
unique_handle KillOnCloseJob();

// Ends `process` with `exit_code` and waits up to `wait` until it is gone: Windows ends a process
// asynchronously, and its executable cannot be deleted before. False when it is still there.
bool EndAndWait(HANDLE process, unsigned exit_code, std::chrono::milliseconds wait);

}  // namespace kestrune::win32
