// A point in time that waits count down to, and the one wait for any of several handles until then.
#pragma once

#include <windows.h>

#include <chrono>
#include <initializer_list>
#include <optional>
#include <vector>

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

// What WaitForAny saw first.
struct Woken {
  // The handle that was signalled, by its place in the list; the first when several were. Empty
  // when the deadline passed or the wait failed.
  std::optional<size_t> handle;
  bool failed = false;
};

// Waits until one of `handles` is signalled or `deadline` passes; null handles are left out.
inline Woken WaitForAny(const std::vector<HANDLE>& handles, const Deadline& deadline) {
  std::vector<HANDLE> waited;
  std::vector<size_t> place;
  for (size_t index = 0; index < handles.size(); ++index) {
    if (handles[index]) {
      waited.push_back(handles[index]);
      place.push_back(index);
    }
  }
  const DWORD woke = ::WaitForMultipleObjects(static_cast<DWORD>(waited.size()), waited.data(),
                                              FALSE, deadline.Remaining());
  if (woke == WAIT_TIMEOUT) return {};
  if (woke >= WAIT_OBJECT_0 + waited.size()) return {std::nullopt, true};
  return {place[woke - WAIT_OBJECT_0]};
}
inline Woken WaitForAny(std::initializer_list<HANDLE> handles, const Deadline& deadline) {
  return WaitForAny(std::vector<HANDLE>(handles), deadline);
}

}  // namespace kestrune::win32
