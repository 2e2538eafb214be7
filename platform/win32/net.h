// Loopback port checks: is something listening on the tunnel's port, or holding it?
#pragma once

#include <chrono>

namespace kestrune::win32 {

// True when 127.0.0.1:port accepts a connection within `wait`.
bool LoopbackPortAnswers(unsigned short port,
                         std::chrono::milliseconds wait = std::chrono::milliseconds(200));

// True when 127.0.0.1:port could be bound exclusively right now.
bool LoopbackPortBindable(unsigned short port);

}  // namespace kestrune::win32
