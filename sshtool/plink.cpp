// The SSH tool's arguments for the tunnel and the registration, and what its output means.
#include "sshtool/plink.h"

#include <array>

#include "base/failure.h"
#include "base/text.h"
#include "sshtool/command_line.h"
#include "sshtool/http_answer.h"

namespace kestrune {

namespace {

// plink reads -pwfile as one line of text: these would end it early or cut it short.
bool PasswordFitsOneLine(std::string_view password) {
  return password.find_first_of(std::string_view("\r\n\0\x1a", 4)) == std::string_view::npos;
}

std::vector<std::string> DestinationArguments(const TRaspiData& data) {
  const SshAddress address = ParseSshAddress(data.Host_IP);
  // The port always goes with it, so that registration and tunnel use the same entry in
  // plink's host-key cache whatever PuTTY's saved defaults say. The user name goes on its
  // own: plink passes -l on as UTF-8, while user@host goes through the ANSI code page.
  return {"-P", std::to_string(address.port), "-l", data.Username, address.host};
}

constexpr std::string_view kRefusedMarker = "Forwarded connection refused by remote";

struct KnownFailure {
  std::string_view marker;  // text the tool prints for this cause
  std::string_view message;
};

// Checked in order: the first marker found names the cause. A changed key comes first: plink
// prints the whole warning and then the same batch-mode line as for an unknown key.
constexpr std::array kKnownFailures = {
    KnownFailure{"POTENTIAL SECURITY BREACH",
                 "The SSH host's key has changed since it was registered. If the change is "
                 "expected, press Register Host to accept the new key."},
    KnownFailure{"Cannot confirm a host key in batch mode",
                 "The SSH host's key is not registered yet: press Register Host first."},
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

struct Cause {
  std::string text;
  bool known;  // one of our sentences; otherwise plink's own line
};

// The cause: a known one as our sentence, else plink's last line that says something.
std::optional<Cause> FindCause(std::string_view output) {
  for (const KnownFailure& known : kKnownFailures) {
    bool found = false;
    ForEachLine(output, [&](std::string_view line) {
      // A forwarded connection's refusal quotes the SSH host's reason, which is not the tool's.
      if (line.find(kRefusedMarker) == std::string_view::npos &&
          line.find(known.marker) != std::string_view::npos) {
        found = true;
      }
    });
    if (found) return Cause{std::string(known.message), true};
  }
  std::string last;
  ForEachLine(output, [&](std::string_view line) {
    std::string trimmed = Trim(line);
    if (!trimmed.empty()) last = std::move(trimmed);
  });
  if (last.empty()) return std::nullopt;
  return Cause{std::move(last), false};
}

std::string HostAndPort(const std::string& host, unsigned short port) {
  return (IsIpv6(host) ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

}  // namespace

TunnelTarget DefaultTarget() { return ParseTarget({}); }

std::string LocalForwardArgument(const TunnelTarget& target) {
  return std::to_string(target.local_port) + ":" + HostAndPort(target.nas_host, target.nas_port);
}

std::string BrowserAddress(const TunnelTarget& target) {
  return target.scheme + "://127.0.0.1:" + std::to_string(target.local_port);
}

TunnelRequest TunnelLaunch(const TRaspiData& data, const TunnelTarget& target,
                           const std::string& temp_dir) {
  if (!PasswordFitsOneLine(data.PW)) throw Failure(PASSWORD_MESSAGE);
  TunnelRequest request;
  request.program = temp_dir + EXE_PLINK_FILENAME;
  request.directory = temp_dir;
  // -batch: a hidden tool cannot ask about an unknown host key; it has to fail at once instead.
  // -v: its event log says whether the forward's listener is its own (see FindLocalForward).
  request.options = {"-batch", "-v", "-L", LocalForwardArgument(target), "-N"};
  request.destination = DestinationArguments(data);
  request.password = data.PW;
  request.local_port = target.local_port;
  request.timeout = TUNNEL_TIMEOUT;
  request.probe.kind = target.scheme == "https" ? NasProbe::Kind::kTls : NasProbe::Kind::kHttp;
  request.probe.host_header = BrowserHost(target.local_port);
  return request;
}

ScriptRequest RegistrationLaunch(const TRaspiData& data, const std::string& temp_dir) {
  if (!PasswordFitsOneLine(data.PW)) throw Failure(PASSWORD_MESSAGE);
  std::string quoted;
  for (const std::string& argument : DestinationArguments(data)) {
    if (!quoted.empty()) quoted += ' ';
    quoted += QuoteArgument(argument);
  }
  ScriptRequest request;
  request.script = temp_dir + SCRIPT_PLINK_FILENAME;
  request.environment = {{SCRIPT_ENV_DIRECTORY, temp_dir}, {SCRIPT_ENV_TARGET, quoted}};
  request.password = data.PW;
  return request;
}

ForwardState FindLocalForward(std::string_view output, unsigned short local_port) {
  const std::string port = std::to_string(local_port);
  ForwardState state = ForwardState::kPending;
  ForEachLine(output, [&](std::string_view line) {
    // "Local port 9999 forwarding to host:80", "Local IPv4 port ...", each with " failed: why"
    // appended when the listener could not be set up.
    for (std::string_view prefix : {"Local port ", "Local IPv4 port "}) {
      const std::size_t at = line.find(prefix);
      if (at == std::string_view::npos) continue;
      const std::string_view rest = line.substr(at + prefix.size());
      if (rest.substr(0, port.size() + 15) != port + " forwarding to ") continue;
      state = rest.find(" failed") == std::string_view::npos ? ForwardState::kListening
                                                             : ForwardState::kFailed;
    }
  });
  return state;
}

std::optional<std::string> ForwardRefusal(std::string_view output) {
  std::optional<std::string> reason;
  ForEachLine(output, [&](std::string_view line) {
    const std::size_t at = line.find(kRefusedMarker);
    if (at == std::string_view::npos) return;
    std::string_view rest = line.substr(at + kRefusedMarker.size());
    if (!rest.empty() && rest.front() == ':') rest.remove_prefix(1);
    reason = Trim(rest);
  });
  return reason;
}

std::string DescribeTunnelFailure(const TunnelOutcome& outcome, const TunnelTarget& target) {
  using State = TunnelOutcome::State;
  switch (outcome.state) {
    case State::kTimedOut:
      return "The tunnel did not come up within " + std::to_string(TUNNEL_TIMEOUT.count() / 1000) +
             " seconds.";
    case State::kPortTaken:
      return "Another program took local port " + std::to_string(target.local_port) +
             " while the tunnel was starting, so the browser was not opened. Close that program "
             "and press Connect again.";
    case State::kNasUnreachable: {
      const std::optional<std::string> reason = ForwardRefusal(outcome.output);
      std::string message = "The SSH host could not reach the NAS at " +
                            HostAndPort(target.nas_host, target.nas_port);
      message += reason && !reason->empty() ? " (" + *reason + ")." : ": the NAS did not answer.";
      return message + " The tunnel stays open; press Connect to try again.";
    }
    case State::kClosed: {
      const std::optional<Cause> cause = FindCause(outcome.output);
      std::string why =
          "The SSH tool ended with exit code " + std::to_string(outcome.exit_code) + ".";
      if (cause) why = cause->known ? cause->text : "The SSH tool said: " + cause->text;
      return "The tunnel to the NAS has closed. " + why + " Press Connect to open it again.";
    }
    case State::kRedirected:
      return RedirectOutOfReachMessage(outcome.location, false);
    case State::kExited:
    case State::kUp:
      break;
  }
  if (const std::optional<Cause> cause = FindCause(outcome.output)) {
    return cause->known ? cause->text : "The tunnel could not be opened: " + cause->text;
  }
  return "The SSH tool ended without a message (exit code " + std::to_string(outcome.exit_code) +
         ").";
}

std::string PortInUseMessage(unsigned short port) {
  return "Local port " + std::to_string(port) + " is already in use by another program.";
}

}  // namespace kestrune
