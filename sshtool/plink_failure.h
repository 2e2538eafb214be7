// What plink's output says about why the tunnel failed: the table of causes and the message
// for each way a tunnel ends.
#pragma once

#include <string>
#include <string_view>

#include "sshtool/launch.h"
#include "sshtool/login.h"
#include "sshtool/target.h"

namespace kestrune {

// One message for each way the tunnel can fail, from what the tool printed. `settings_file` is
// the settings file's name, for the messages that say what to change there.
std::string DescribeTunnelFailure(const TunnelOutcome& outcome, const TunnelTarget& target,
                                  const Login& login, std::string_view settings_file);

// The closed-tunnel message for a tunnel that the program tried for `minutes` to open again, its
// cause taken from the last try's `outcome`.
std::string DescribeTunnelGivenUp(const TunnelOutcome& outcome, const Login& login,
                                  long long minutes);

// Whether starting the same tunnel again, with the same login, can go otherwise than `outcome`
// (a tunnel that failed or ended): false for a refused login, key or host key, and for another
// program on the local port, which stay until someone changes them.
bool RetryCanMend(const TunnelOutcome& outcome, const Login& login);

}  // namespace kestrune
