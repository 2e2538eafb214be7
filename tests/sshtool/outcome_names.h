// Short names of a tunnel's outcomes, for the traces that the tunnel tables compare.
#pragma once

#include <string>

#include "sshtool/launch.h"

namespace kestrune::testing {

inline std::string StateName(TunnelOutcome::State state) {
  using State = TunnelOutcome::State;
  switch (state) {
    case State::kUp:
      return "up";
    case State::kExited:
      return "exited";
    case State::kTimedOut:
      return "timed-out";
    case State::kPortTaken:
      return "port-taken";
    case State::kNasUnreachable:
      return "nas-unreachable";
    case State::kRedirected:
      return "redirected";
    case State::kClosed:
      return "closed";
    case State::kInputUnread:
      return "input-unread";
  }
  return "?";
}

}  // namespace kestrune::testing
