// The SSH tool's fixed names and times, and the arguments it gets for the tunnel and the
// registration.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "base/secret.h"
#include "sshtool/launch.h"
#include "sshtool/login.h"
#include "sshtool/target.h"
#include "sshtool/tunnel_plan.h"

namespace kestrune {

inline constexpr char EXE_PLINK_FILENAME[] = "plink_qv.exe";
inline constexpr char SCRIPT_PLINK_FILENAME[] = "plink_script.bat";
inline constexpr char PLINK_RESOURCE[] = "PLINK";
inline constexpr char SCRIPT_RESOURCE[] = "PLINK_SCRIPT";
// The saved PuTTY session plink loads: one nobody has, so that plink starts from PuTTY's built-in
// defaults and not from the user's own. The registration script names it too.
inline constexpr char PLINK_NO_SUCH_SESSION[] = "kestrune:no-such-session";

// The port on the SSH host's own loopback that the link check's forward goes to: one that nothing
// serves (TCP port 1, tcpmux, is unused on any usual host), so that the host refuses at once, and
// a check reaches no login service there.
inline constexpr unsigned short LINK_CHECK_TARGET_PORT = 1;
// How long a launch waits for the tunnel it ended to go, so that the port is free again; the
// window goes on meanwhile.
inline constexpr std::chrono::milliseconds TUNNEL_EXIT_WAIT{5000};

// "9999:192.168.42.2:80", with an IPv6 NAS in brackets.
std::string LocalForwardArgument(const TunnelTarget& target);
// "http://127.0.0.1:9999"
std::string BrowserAddress(const TunnelTarget& target);

// plink's arguments for `request`, with -pwfile naming `password_channel` when there is a
// password to hand over.
std::vector<std::string> PlinkArguments(const TunnelRequest& request,
                                        std::string_view password_channel);

// The hidden tunnel's request for one start of a plan's tunnel, with the tool in `temp_dir`.
// `typed` is what the Connect typed: the password, or with a key that has a passphrase, that
// passphrase. `check_port`, when not 0, is a free loopback port for the link check's forward, to
// 127.0.0.1:LINK_CHECK_TARGET_PORT as the SSH host sees it.
// Throws Failure when the address or `typed` cannot be handed to plink as they are, or when the
// command line would be longer than Windows takes.
TunnelRequest MakeTunnelRequest(const TunnelStart& start, Secret typed, unsigned short check_port,
                                const std::string& temp_dir);

// The registration script's request: the values travel in the environment, already quoted as
// command-line arguments, so that nothing in them can change what the script does. Throws
// Failure like MakeTunnelRequest.
ScriptRequest MakeScriptRequest(std::string_view address, std::string_view user, Secret typed,
                                const Login& login, const std::string& temp_dir);

}  // namespace kestrune
