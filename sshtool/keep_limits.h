// The time limits of a tunnel that lasts: how often its link is checked, how long it is retried.
#pragma once

#include <chrono>

namespace kestrune {

// How long a hidden tunnel may take to come up on a Connect before it counts as failed.
inline constexpr std::chrono::milliseconds TUNNEL_TIMEOUT{30000};

struct KeepLimits {
  // How often the link to the SSH host is checked while the tunnel is up, and how long a check
  // that answered counts as fresh.
  std::chrono::milliseconds check_interval{15000};
  // How long the SSH host may take to answer a check before the link counts as dead.
  std::chrono::milliseconds check_wait{5000};
  // The wait from the start of the first failed try to start the tunnel again to the next try;
  // it doubles after each one. A try that took longer than its wait is followed at once.
  std::chrono::milliseconds first_retry_wait{1000};
  // The longest wait between two tries.
  std::chrono::milliseconds max_retry_wait{10000};
  // How long a Connect's tunnel may take to come up.
  std::chrono::milliseconds connect_wait{TUNNEL_TIMEOUT};
  // How long a try to start the tunnel again may take to log in before it counts as failed (a
  // Connect's own start has longer). A network that is still gone can hold a try until then, so
  // this bounds how long after the network's return the next try comes.
  std::chrono::milliseconds try_wait{10000};
  // How long the link may stay down before the program stops trying and says so.
  std::chrono::milliseconds give_up{120000};
};

}  // namespace kestrune
