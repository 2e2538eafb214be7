// The SSH tool's fixed names, the tunnel's addresses, and how the tool is called and understood.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/raspi_data.h"
#include "base/secret.h"
#include "sshtool/launch.h"
#include "sshtool/login.h"
#include "sshtool/target.h"

namespace kestrune {

inline constexpr char EXE_PLINK_FILENAME[] = "plink_qv.exe";
inline constexpr char SCRIPT_PLINK_FILENAME[] = "plink_script.bat";
inline constexpr char PLINK_RESOURCE[] = "PLINK";
inline constexpr char SCRIPT_RESOURCE[] = "PLINK_SCRIPT";
// The saved PuTTY session plink loads: one nobody has, so that plink starts from PuTTY's built-in
// defaults and not from the user's own. The registration script names it too.
inline constexpr char PLINK_NO_SUCH_SESSION[] = "kestrune:no-such-session";

// How long a hidden tunnel may take to come up before it counts as failed.
inline constexpr std::chrono::milliseconds TUNNEL_TIMEOUT{30000};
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

// The hidden tunnel's request for the address and user name in `data` to `target`, with the
// tool in `temp_dir`. `typed` is the password field's text: the password, or with a key that has a
// passphrase, that passphrase. Throws Failure when the address field or `typed` cannot be handed
// to plink as they are, or when the command line would be longer than Windows takes.
TunnelRequest MakeTunnelRequest(const TRaspiData& data, Secret typed, const Login& login,
                                const TunnelTarget& target, const std::string& temp_dir);

// The registration script's request: the values travel in the environment, already quoted as
// command-line arguments, so that nothing in them can change what the script does. Throws
// Failure like MakeTunnelRequest.
ScriptRequest MakeScriptRequest(const TRaspiData& data, Secret typed, const Login& login,
                                const std::string& temp_dir);

// Said instead of starting anything when the password holds what -pwfile cannot carry.
inline constexpr char PASSWORD_MESSAGE[] =
    "The password contains a line break, a NUL or a Ctrl+Z character, which cannot be handed "
    "to the SSH tool. Please type it again without them.";

// Whether plink's event log (-v) shows the forward from `local_port` set up.
enum class ForwardState { kPending, kListening, kFailed };
ForwardState FindLocalForward(std::string_view output, unsigned short local_port);

// The SSH host's reason when it refused to open the forwarded connection ("" when it gave none);
// nullopt when plink reported no refusal.
std::optional<std::string> ForwardRefusal(std::string_view output);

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
