// What the test-suite programs that drive Kestrune from outside have in common.
#pragma once

#include <windows.h>

#include <cstdio>

namespace kestrune::test {

// Prints the current time as Unix seconds with seven decimals; Wine's clock is the host's.
inline void PrintNow() {
  FILETIME now{};
  ::GetSystemTimePreciseAsFileTime(&now);
  const ULONGLONG ticks = (ULONGLONG{now.dwHighDateTime} << 32) | now.dwLowDateTime;
  constexpr ULONGLONG kUnixEpoch = 116444736000000000ULL;  // 1970-01-01 in 100 ns ticks
  std::printf("%llu.%07llu\n", (ticks - kUnixEpoch) / 10000000, (ticks - kUnixEpoch) % 10000000);
  std::fflush(stdout);
}

// Polls `condition` every 50 ms until it holds or `ms` have passed; true when it held.
template <typename Condition>
bool WaitFor(DWORD ms, Condition condition) {
  const ULONGLONG deadline = ::GetTickCount64() + ms;
  for (;;) {
    if (condition()) return true;
    if (::GetTickCount64() >= deadline) return false;
    ::Sleep(50);
  }
}

}  // namespace kestrune::test
