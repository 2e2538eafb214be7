// The stopwatch that the programs driving Kestrune from outside print for the scripts.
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

}  // namespace kestrune::test
