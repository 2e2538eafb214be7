// The SSH tool's fixed names, the tunnel's addresses, and how the tool is called.
#pragma once

#include <string>
#include <vector>

#include "app/raspi_data.h"
#include "app/system.h"

namespace kestrune {

inline constexpr char EXE_PLINK_FILENAME[] = "plink_qv.exe";
inline constexpr char SCRIPT_PLINK_FILENAME[] = "plink_script.bat";
inline constexpr char PLINK_RESOURCE[] = "PLINK";
inline constexpr char SCRIPT_RESOURCE[] = "PLINK_SCRIPT";

inline constexpr short TUNNEL_PORT = 9999;
inline constexpr char NAS_IP[] = "192.168.42.2";
inline constexpr signed char NAS_WEB_INTERFACE_PORT = 80;

// How long a hidden tunnel may take to come up before it counts as failed.
inline constexpr std::chrono::milliseconds TUNNEL_TIMEOUT{30000};
// How long the close sequence waits for an ended tunnel before deleting its executable.
inline constexpr std::chrono::milliseconds TUNNEL_EXIT_WAIT{5000};

// "9999:192.168.42.2:80"
std::string ForwardSpecification();
// "http://127.0.0.1:9999"
std::string BrowserAddress();
// User name, "@" and host, joined without spaces.
std::string Destination(const TRaspiData& data);

// The hidden tunnel launch for `data`, with the tool in `temp_dir`.
TunnelRequest TunnelLaunch(const TRaspiData& data, const std::string& temp_dir);

// The registration script's launch: the values travel in the environment, each already quoted
// as one command-line argument, so that nothing in them can change what the script does.
ScriptRequest RegistrationLaunch(const TRaspiData& data, const std::string& temp_dir);

// Environment variable names the registration script reads.
inline constexpr char SCRIPT_ENV_DIRECTORY[] = "KESTRUNE_DIR";
inline constexpr char SCRIPT_ENV_DESTINATION[] = "KESTRUNE_DESTINATION";

// One clear sentence for a tunnel that did not come up, from what the tool printed.
std::string DescribeTunnelFailure(const TunnelOutcome& outcome);

inline constexpr char PORT_IN_USE_MESSAGE[] =
    "Local port 9999 is already in use by another program.";

}  // namespace kestrune
