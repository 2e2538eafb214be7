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

}  // namespace kestrune
