// Loopback checks: is something listening on the tunnel's port, and does the far end answer?
#pragma once

#include <windows.h>

#include <chrono>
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
  kAnswered,  // the first bytes of an answer came back
  kClosed,    // the connection was refused, closed or reset without a byte
  kSilent,    // still open, but nothing came back within the time allowed
  kStopped,   // one of the abort handles was signalled first
};

// Connects to 127.0.0.1:port, sends `request` and waits up to `wait` for the first byte back.
ProbeResult ProbeLoopback(unsigned short port, std::string_view request,
                          std::chrono::milliseconds wait, std::initializer_list<HANDLE> abort);

}  // namespace kestrune::win32
