// What the programs driving Kestrune from outside share: the stopwatch they print, and their waits.
#pragma once

#include <windows.h>

#include <cstdio>
#include <cwchar>

namespace kestrune::test {

// How long a driver waits when its command line names no time.
inline constexpr DWORD kDefaultWaitMs = 30000;

// The wait in milliseconds at argv[index], or the default when there is none.
inline DWORD WaitArgument(int argc, wchar_t** argv, int index) {
  return argc > index ? static_cast<DWORD>(std::wcstoul(argv[index], nullptr, 10)) : kDefaultWaitMs;
}

// Prints the current time as Unix seconds with seven decimals; Wine's clock is the host's.
inline void PrintNow() {
  FILETIME now{};
  ::GetSystemTimePreciseAsFileTime(&now);
  const ULONGLONG ticks = (ULONGLONG{now.dwHighDateTime} << 32) | now.dwLowDateTime;
  constexpr ULONGLONG kUnixEpoch = 116444736000000000ULL;  // 1970-01-01 in 100 ns ticks
  std::printf("%llu.%07llu\n", (ticks - kUnixEpoch) / 10000000, (ticks - kUnixEpoch) % 10000000);
  std::fflush(stdout);
}

}  // namespace kestrune::test
