// What the test-suite programs that drive Kestrune from outside have in common.
#pragma once

#include <windows.h>

namespace kestrune::test {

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
