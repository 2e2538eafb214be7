// Loopback checks: is something listening on the tunnel's port, and does the far end answer?
#pragma once

#include <windows.h>

#include <chrono>
#include <functional>
#include <initializer_list>
#include <string_view>

namespace kestrune::win32 {

// True when 127.0.0.1:port accepts a connection within `wait`.
bool LoopbackPortAnswers(unsigned short port,
                         std::chrono::milliseconds wait = std::chrono::milliseconds(200));

// True when 127.0.0.1:port could be bound exclusively right now.
bool LoopbackPortBindable(unsigned short port);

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

}  // namespace kestrune::win32
