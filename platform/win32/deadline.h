// A point in time that waits count down to, in the milliseconds the Win32 waits take.
#pragma once

#include <windows.h>

#include <chrono>

namespace kestrune::win32 {

class Deadline {
 public:
  using Clock = std::chrono::steady_clock;

  explicit Deadline(std::chrono::milliseconds from_now) : at_(Clock::now() + from_now) {}

  // What is left, for WaitForSingleObject and its kin; 0 once it has passed.
  DWORD Remaining() const {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(at_ - Clock::now());
    return left.count() > 0 ? static_cast<DWORD>(left.count()) : 0;
  }
  bool Passed() const { return Clock::now() >= at_; }

 private:
  Clock::time_point at_;
};

}  // namespace kestrune::win32
