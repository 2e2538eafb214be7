// Loopback checks: is something listening on the tunnel's port, and does the far end answer?
#pragma once

// winsock2.h must come before windows.h, which would otherwise bring in the old winsock.h.
#include <winsock2.h>
#include <windows.h>

#include <chrono>
#include <functional>
#include <initializer_list>
#include <string_view>

#include "platform/win32/handles.h"

namespace kestrune::win32 {

// True when 127.0.0.1:port accepts a connection within `wait`.
bool LoopbackPortAnswers(unsigned short port,
                         std::chrono::milliseconds wait = std::chrono::milliseconds(200));

// True when 127.0.0.1:port could be bound exclusively right now.
bool LoopbackPortBindable(unsigned short port);

// A loopback port that nothing held a moment ago, picked by the system; 0 when none could be had.
// It is free again once this returns, for the program that the caller hands it to.
unsigned short FreeLoopbackPort();

// How a first request through the tunnel went.
enum class ProbeResult {
  kAnswered,  // enough of an answer came back
  kClosed,    // the connection was refused, closed or reset before enough came back
  kSilent,    // still open, but not enough came back within the time allowed
  kStopped,   // one of the abort handles was signalled first
};

// Says, for each piece of the answer as it arrives, whether that is enough.
using AnswerTaker = std::function<bool(std::string_view piece)>;

// Connects to 127.0.0.1:port, sends `request` and waits up to `wait` until `take` has enough.
ProbeResult ProbeLoopback(unsigned short port, std::string_view request,
                          std::chrono::milliseconds wait, std::initializer_list<HANDLE> abort,
                          const AnswerTaker& take);

// A connection to 127.0.0.1:port that is only asked whether anything came back: the link check
// through plink's second forward. It never blocks, so the watcher keeps reading plink's output
// and stays ready for its stop while the check waits; it waits on event() beside the rest.
class LoopbackCheck {
 public:
  enum class State {
    kWaiting,   // connecting, or connected and nothing came back yet
    kAnswered,  // at least one byte came back
    kClosed,    // refused, closed or reset before anything came back
  };

  // Starts connecting; kClosed at once when even that fails.
  explicit LoopbackCheck(unsigned short port);
  LoopbackCheck(const LoopbackCheck&) = delete;
  LoopbackCheck& operator=(const LoopbackCheck&) = delete;

  // Set when Poll may have news.
  HANDLE event() const { return event_.get(); }
  // Reads what happened since the last call; once answered or closed, it stays so.
  State Poll();

 private:
  unique_socket socket_;
  unique_handle event_;
  State state_ = State::kWaiting;
};

}  // namespace kestrune::win32
