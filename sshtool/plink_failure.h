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

std::string PortInUseMessage(unsigned short port);

// The SSH host asked for something else where the key with a passphrase should have logged in.
std::string AskedInsteadOfKeyMessage(const std::string& keyfile);

// plink refused a host that let the user in without checking anything (-no-trivial-auth).
inline constexpr char TRIVIAL_LOGIN_MESSAGE[] =
    "The SSH host let the user in without checking a password or a key, so the connection was "
    "closed: a host that checks nothing may not be the one you meant. Check the IP address, and "
    "ask the person who set up the SSH host.";

}  // namespace kestrune
