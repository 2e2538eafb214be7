// The SSH tool's arguments for the tunnel and the registration, and what its failures mean.
#include "sshtool/plink.h"

#include <array>
#include <string_view>

#include "app/text.h"
#include "sshtool/command_line.h"

namespace kestrune {

std::string ForwardSpecification() {
  return std::to_string(TUNNEL_PORT) + ":" + NAS_IP + ":" + std::to_string(NAS_WEB_INTERFACE_PORT);
}

std::string BrowserAddress() { return "http://127.0.0.1:" + std::to_string(TUNNEL_PORT); }

std::string Destination(const TRaspiData& data) { return data.Username + "@" + data.Host_IP; }

TunnelRequest TunnelLaunch(const TRaspiData& data, const std::string& temp_dir) {
  TunnelRequest request;
  request.program = temp_dir + EXE_PLINK_FILENAME;
  request.directory = temp_dir;
  // -batch: a hidden tool cannot ask about an unknown host key; it has to fail at once instead.
  request.options = {"-batch", "-L", ForwardSpecification(), "-N"};
  request.destination = Destination(data);
  request.password = data.PW;
  request.local_port = static_cast<unsigned short>(TUNNEL_PORT);
  request.timeout = TUNNEL_TIMEOUT;
  return request;
}

ScriptRequest RegistrationLaunch(const TRaspiData& data, const std::string& temp_dir) {
  ScriptRequest request;
  request.script = temp_dir + SCRIPT_PLINK_FILENAME;
  request.environment = {
      {SCRIPT_ENV_DIRECTORY, temp_dir},
      {SCRIPT_ENV_DESTINATION, QuoteArgument(Destination(data))},
  };
  request.password = data.PW;
  return request;
}

namespace {

struct KnownFailure {
  std::string_view marker;  // text the tool prints for this cause
  std::string_view message;
};

// Checked in order: the first marker found in the output names the cause.
constexpr std::array kKnownFailures = {
    KnownFailure{"Cannot confirm a host key in batch mode",
                 "The SSH host's key is not registered yet: press Register Host first."},
    KnownFailure{"POTENTIAL SECURITY BREACH",
                 "The SSH host's key has changed since it was registered. If the change is "
                 "expected, press Register Host to accept the new key."},
    KnownFailure{"Configured password was not accepted",
                 "The SSH host did not accept the user name or password."},
    KnownFailure{"No supported authentication methods available",
                 "The SSH host did not accept the user name or password."},
    KnownFailure{"Access denied", "The SSH host did not accept the user name or password."},
    KnownFailure{"Connection refused",
                 "The SSH host refused the connection: check the IP address, and that SSH runs "
                 "there."},
    KnownFailure{"Host does not exist", "The SSH host's address could not be found."},
    KnownFailure{"timed out", "The SSH host could not be reached: the connection timed out."},
    KnownFailure{"Network is unreachable", "The SSH host could not be reached: no network route."},
    KnownFailure{"No route to host", "The SSH host could not be reached: no network route."},
    KnownFailure{"Remote side unexpectedly closed network connection",
                 "The SSH host closed the connection."},
};

// The last line of the output that says something, for causes we do not know by name.
std::string LastMeaningfulLine(std::string_view output) {
  std::string last;
  std::size_t start = 0;
  while (start <= output.size()) {
    std::size_t end = output.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = output.size();
    std::string line = Trim(output.substr(start, end - start));
    if (!line.empty()) last = std::move(line);
    start = end + 1;
  }
  return last;
}

}  // namespace

std::string DescribeTunnelFailure(const TunnelOutcome& outcome) {
  if (outcome.state == TunnelOutcome::State::kTimedOut) {
    return "The tunnel did not come up within " + std::to_string(TUNNEL_TIMEOUT.count() / 1000) +
           " seconds.";
  }
  for (const KnownFailure& known : kKnownFailures) {
    if (outcome.output.find(known.marker) != std::string::npos) return std::string(known.message);
  }
  const std::string line = LastMeaningfulLine(outcome.output);
  if (!line.empty()) return "The tunnel could not be opened: " + line;
  return "The SSH tool ended without a message (exit code " + std::to_string(outcome.exit_code) +
         ").";
}

}  // namespace kestrune
