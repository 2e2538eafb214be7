// The one way the C++ tests and their driver programs wait for something: ask until it holds.
#pragma once

#include <chrono>
#include <thread>

namespace kestrune::test {

// How often PollUntil asks unless told otherwise: short next to any wait of a test, long enough
// to leave the machine to the programs under test.
inline constexpr std::chrono::milliseconds kPollInterval{10};

// Asks `condition` every `interval` until it holds or `limit` has passed; true when it held. It
// is asked once more when the limit has passed, so a slow machine only costs time.
template <typename Condition>
bool PollUntil(std::chrono::milliseconds limit, Condition condition,
               std::chrono::milliseconds interval = kPollInterval) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return condition();
    std::this_thread::sleep_for(interval);
  }
}

}  // namespace kestrune::test
