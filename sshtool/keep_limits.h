// The time limits of a tunnel that lasts: how often its link is checked, how long it is retried.
#pragma once

#include <chrono>

namespace kestrune {

struct KeepLimits {
  // How often the link to the SSH host is checked while the tunnel is up, and how long a check
  // that answered counts as fresh.
  std::chrono::milliseconds check_interval{15000};
  // How long the SSH host may take to answer a check before the link counts as dead.
  std::chrono::milliseconds check_wait{5000};
  // The wait after the first failed try to start the tunnel again; it doubles after each one.
  std::chrono::milliseconds first_retry_wait{1000};
  // The longest wait between two tries.
  std::chrono::milliseconds max_retry_wait{10000};
  // How long the link may stay down before the program stops trying and says so.
  std::chrono::milliseconds give_up{120000};
};

}  // namespace kestrune
