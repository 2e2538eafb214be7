// The SSH tool's arguments for the tunnel and the registration, and what its output means.
#include "sshtool/plink.h"

#include <array>

#include "base/failure.h"
#include "base/settings_keys.h"
#include "base/text.h"
#include "sshtool/command_line.h"
#include "sshtool/http_answer.h"
#include "sshtool/plink_output.h"
#include "sshtool/script_environment.h"

namespace kestrune {

namespace {

// plink reads -pwfile as one line of text: these would end it early or cut it short.
bool PasswordFitsOneLine(std::string_view password) {
  return password.find_first_of(std::string_view("\r\n\0\x1a", 4)) == std::string_view::npos;
}

// Options for the key file and the pinned host keys. With a key file, Pageant's keys stay out:
// a refusal then can only be of that key, and a passphrase prompt only for it.
std::vector<std::string> LoginArguments(const Login& login) {
  std::vector<std::string> arguments;
  if (!login.keyfile.empty()) arguments.insert(arguments.end(), {"-noagent", "-i", login.keyfile});
  for (const std::string& key : login.hostkeys)
    arguments.insert(arguments.end(), {"-hostkey", key});
  return arguments;
}

// PuTTY's own settings, never the user's: plink first reads the user's "Default Settings" and
// takes a host that names a saved session as that session, with its proxy and forwardings. Loading
// a session that nobody has gives PuTTY's built-in defaults instead, and after -load the host is
// only a host. It must come first: -load replaces every setting made before it.
std::vector<std::string> CleanSettingsArguments() {
  return {"-load", PLINK_NO_SUCH_SESSION, "-ssh", "-no-trivial-auth"};
}

std::vector<std::string> DestinationArguments(const TRaspiData& data) {
  const SshAddress address = ParseSshAddress(data.Host_IP);
  // The port always goes with it, so that registration and tunnel use the same entry in
  // plink's host-key cache whatever PuTTY's saved defaults say. The user name goes on its
  // own: plink passes -l on as UTF-8, while user@host goes through the ANSI code page.
  return {"-P", std::to_string(address.port), "-l", data.Username, address.host};
}

constexpr std::string_view kRefusedMarker = "Forwarded connection refused by remote";

// The causes plink's output can name, each with its own message.
enum class Cause {
  kHostKeyChanged,
  kHostKeyNotPinned,
  kHostKeyUnknown,
  kWeakAlgorithm,
  kWrongPassphrase,
  kKeyRefused,
  kKeyUnusable,
  kPasswordRefused,
  kInteractiveInBatch,
  kTrivialLogin,
  kConnectionRefused,
  kNoSuchHost,
  kTimedOut,
  kNoRoute,
  kClosedByHost,
};

struct KnownFailure {
  std::string_view marker;  // text the tool prints for this cause
  Cause cause;
};

// Checked in order: the first marker found names the cause. A changed key comes first: plink
// prints the whole warning and then the same batch-mode line as for an unknown key. A refused
// key comes before the password lines that plink prints as it goes on to other methods.
constexpr std::array kKnownFailures = {
    KnownFailure{"POTENTIAL SECURITY BREACH", Cause::kHostKeyChanged},
    KnownFailure{"not in manually configured list", Cause::kHostKeyNotPinned},
    KnownFailure{"Cannot confirm a host key in batch mode", Cause::kHostKeyUnknown},
    KnownFailure{"The host key is not cached for this server", Cause::kHostKeyUnknown},
    KnownFailure{"below the configured warning threshold", Cause::kWeakAlgorithm},
    KnownFailure{"vulnerable to the 'Terrapin' attack", Cause::kWeakAlgorithm},
    KnownFailure{"Wrong passphrase", Cause::kWrongPassphrase},
    KnownFailure{"Server refused our key", Cause::kKeyRefused},
    KnownFailure{"Unable to use key file", Cause::kKeyUnusable},
    KnownFailure{"Unable to load key file", Cause::kKeyUnusable},
    KnownFailure{"Configured password was not accepted", Cause::kPasswordRefused},
    KnownFailure{"No supported authentication methods available", Cause::kPasswordRefused},
    KnownFailure{"Access denied", Cause::kPasswordRefused},
    KnownFailure{"Cannot answer interactive prompts in batch mode", Cause::kInteractiveInBatch},
    KnownFailure{"Authentication was trivial!", Cause::kTrivialLogin},
    KnownFailure{"Connection refused", Cause::kConnectionRefused},
    KnownFailure{"Host does not exist", Cause::kNoSuchHost},
    KnownFailure{"timed out", Cause::kTimedOut},
    KnownFailure{"Network is unreachable", Cause::kNoRoute},
    KnownFailure{"No route to host", Cause::kNoRoute},
    KnownFailure{"Remote side unexpectedly closed network connection", Cause::kClosedByHost},
};

constexpr char kPasswordRefusedMessage[] = "The SSH host did not accept the user name or password.";

std::string KeyRefusedMessage(const Login& login) {
  return "The SSH host did not accept the key in the key file " + Quoted(login.keyfile) +
         ". Ask the person who set up the SSH host to add its public key for this user name.";
}

// The sentence for a cause; nullopt when it does not apply to this login (a refused key when
// no key file was given is one of Pageant's, and the password lines that follow say more).
std::optional<std::string> CauseMessage(Cause cause, const Login& login) {
  const bool keyfile = !login.keyfile.empty();
  switch (cause) {
    case Cause::kHostKeyChanged:
      return "The SSH host's key has changed since it was registered. If the change is expected, "
             "press Register Host to accept the new key.";
    case Cause::kHostKeyNotPinned:
      return "The SSH host's key is not the one in the settings file (" + std::string(kKeyHostKey) +
             "=" + login.hostkey_entry +
             "). Do not connect; ask the person who set up the SSH host.";
    case Cause::kHostKeyUnknown:
      return "The SSH host's key is not registered yet: press Register Host first.";
    case Cause::kWeakAlgorithm:
      // Asked about it, the program always says no: plink then abandons the connection.
      return "The SSH host offers only an algorithm that PuTTY counts as weak, so the connection "
             "was closed. Ask the person who set up the SSH host to update its SSH server.";
    case Cause::kWrongPassphrase:
      return "The passphrase of the key file " + Quoted(login.keyfile) + " was not accepted.";
    case Cause::kKeyRefused:
      if (!keyfile) return std::nullopt;
      return KeyRefusedMessage(login);
    case Cause::kKeyUnusable:
      if (!keyfile) return std::nullopt;
      return "The SSH tool could not use the key file " + Quoted(login.keyfile) +
             ". Make it again with PuTTYgen (Load, then Save private key).";
    case Cause::kPasswordRefused:
      return std::string(kPasswordRefusedMessage);
    case Cause::kInteractiveInBatch:
      // The host wanted more than the key or the password gave it.
      return keyfile ? KeyRefusedMessage(login) : std::string(kPasswordRefusedMessage);
    case Cause::kTrivialLogin:
      return std::string(TRIVIAL_LOGIN_MESSAGE);
    case Cause::kConnectionRefused:
      return "The SSH host refused the connection: check the IP address, and that SSH runs "
             "there.";
    case Cause::kNoSuchHost:
      return "The SSH host's address could not be found.";
    case Cause::kTimedOut:
      return "The SSH host could not be reached: the connection timed out.";
    case Cause::kNoRoute:
      return "The SSH host could not be reached: no network route.";
    case Cause::kClosedByHost:
      return "The SSH host closed the connection.";
  }
  return std::nullopt;
}

struct Explanation {
  std::string text;
  bool known;  // one of our sentences; otherwise plink's own line
};

// The cause: a known one as our sentence, else plink's last line that says something. `output`
// holds plink's own log lines only, `prompts` what it asked on its standard output.
std::optional<Explanation> FindCause(std::string_view output, std::string_view prompts,
                                     const Login& login) {
  // Only a launch with a passphrase has anything at plink's prompts; without one plink runs in
  // batch mode and asks nothing.
  if (login.key_encrypted) {
    switch (JudgePrompts(prompts, login.key_comment)) {
      case PromptsSeen::kSomethingElse:
        return Explanation{AskedInsteadOfKeyMessage(login.keyfile), true};
      case PromptsSeen::kPassphraseAgain:
        return Explanation{*CauseMessage(Cause::kWrongPassphrase, login), true};
      case PromptsSeen::kNone:
        break;
    }
  }
  for (const KnownFailure& known : kKnownFailures) {
    bool found = false;
    ForEachLine(output, [&](std::string_view line) {
      // A forwarded connection's refusal quotes the SSH host's reason, which is not the tool's.
      if (line.find(kRefusedMarker) == std::string_view::npos &&
          line.find(known.marker) != std::string_view::npos) {
        found = true;
      }
    });
    if (!found) continue;
    if (std::optional<std::string> message = CauseMessage(known.cause, login)) {
      return Explanation{std::move(*message), true};
    }
  }
  std::string last;
  ForEachLine(output, [&](std::string_view line) {
    std::string trimmed = Trim(line);
    // Shown as it stands, so nothing in it may steer the message box.
    if (!trimmed.empty()) last = ShownText(trimmed);
  });
  if (last.empty()) return std::nullopt;
  return Explanation{std::move(last), false};
}

std::string HostAndPort(const std::string& host, unsigned short port) {
  return (IsIpv6(host) ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

}  // namespace

std::string LocalForwardArgument(const TunnelTarget& target) {
  return std::to_string(target.local_port) + ":" + HostAndPort(target.nas_host, target.nas_port);
}

std::string BrowserAddress(const TunnelTarget& target) {
  return target.scheme + "://127.0.0.1:" + std::to_string(target.local_port);
}

std::vector<std::string> PlinkArguments(const TunnelRequest& request,
                                        std::string_view password_channel) {
  std::vector<std::string> arguments = request.options;
  if (!request.password.empty()) {
    arguments.push_back("-pwfile");
    arguments.emplace_back(password_channel);
  }
  arguments.insert(arguments.end(), request.destination.begin(), request.destination.end());
  return arguments;
}

TunnelRequest MakeTunnelRequest(const TRaspiData& data, Secret typed, const Login& login,
                                const TunnelTarget& target, const std::string& temp_dir) {
  if (!PasswordFitsOneLine(typed.view())) throw Failure(PASSWORD_MESSAGE);
  TunnelRequest request;
  request.program = temp_dir + EXE_PLINK_FILENAME;
  request.directory = temp_dir;
  // -v: its event log says whether the forward's listener is its own (see FindLocalForward).
  request.options = CleanSettingsArguments();
  // -legacy-stdio-prompts: plink's prompts go to its standard output and read its standard
  // input even if it finds a console; with -N nothing else goes there, so the program can tell
  // plink's own prompt from anything the SSH host prints (which goes to standard error).
  const std::vector<std::string> tunnel_options = {"-v", "-legacy-stdio-prompts", "-L",
                                                   LocalForwardArgument(target), "-N"};
  if (login.key_encrypted) {
    // The field holds the key's passphrase, which only plink's own prompt takes; the program
    // types it there and ends plink's input at any other question (NextPromptAnswer).
    if (typed.empty()) throw Failure(KeyFileNeedsPassphraseMessage(login.keyfile));
    request.passphrase = std::move(typed);
    request.key_comment = login.key_comment;
  } else {
    // -batch: a hidden tool cannot ask about an unknown host key; it has to fail at once.
    request.options.push_back("-batch");
    request.password = std::move(typed);
  }
  request.options.insert(request.options.end(), tunnel_options.begin(), tunnel_options.end());
  const std::vector<std::string> login_options = LoginArguments(login);
  request.options.insert(request.options.end(), login_options.begin(), login_options.end());
  request.destination = DestinationArguments(data);
  request.local_port = target.local_port;
  // Checked here, where a refusal is a Connect message: with the longest channel name there is.
  BuildCommandLine(request.program,
                   PlinkArguments(request, std::string(PASSWORD_CHANNEL_MAX_LENGTH, 'x')));
  request.timeout = TUNNEL_TIMEOUT;
  request.probe.kind = target.scheme == "https" ? NasProbe::Kind::kTls : NasProbe::Kind::kHttp;
  request.probe.host_header = BrowserHost(target.local_port);
  return request;
}

ScriptRequest MakeScriptRequest(const TRaspiData& data, Secret typed, const Login& login,
                                const std::string& temp_dir) {
  if (!PasswordFitsOneLine(typed.view())) throw Failure(PASSWORD_MESSAGE);
  std::vector<std::string> arguments = CleanSettingsArguments();
  const std::vector<std::string> login_arguments = LoginArguments(login);
  arguments.insert(arguments.end(), login_arguments.begin(), login_arguments.end());
  const std::vector<std::string> destination = DestinationArguments(data);
  arguments.insert(arguments.end(), destination.begin(), destination.end());
  std::string quoted;
  for (const std::string& argument : arguments) {
    if (!quoted.empty()) quoted += ' ';
    quoted += QuoteArgument(argument);
  }
  ScriptRequest request;
  request.script = temp_dir + SCRIPT_PLINK_FILENAME;
  request.environment = {{kScriptDirectoryVariable, temp_dir}, {kScriptTargetVariable, quoted}};
  // With a key that has a passphrase, the user types it into plink's prompt in the console; the
  // field's text is that passphrase and must not go to the SSH host as a password.
  if (!login.key_encrypted) request.password = std::move(typed);
  return request;
}

ForwardState FindLocalForward(std::string_view output, unsigned short local_port) {
  const std::string port = std::to_string(local_port);
  ForwardState state = ForwardState::kPending;
  ForEachLine(output, [&](std::string_view line) {
    // "Local port 9999 forwarding to host:80", "Local IPv4 port ...", each with " failed: why"
    // appended when the listener could not be set up; plink begins the line so.
    for (std::string_view prefix : {"Local port ", "Local IPv4 port "}) {
      if (!line.starts_with(prefix)) continue;
      const std::string_view rest = line.substr(prefix.size());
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
    if (!line.starts_with(kRefusedMarker)) return;
    std::string_view rest = line.substr(kRefusedMarker.size());
    if (!rest.empty() && rest.front() == ':') rest.remove_prefix(1);
    reason = Trim(rest);
  });
  return reason;
}

std::string DescribeTunnelFailure(const TunnelOutcome& outcome, const TunnelTarget& target,
                                  const Login& login, std::string_view settings_file) {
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
      // The reason is the SSH host's own text.
      message += reason && !reason->empty() ? " (" + ShownText(*reason) + ")."
                                            : ": the NAS did not answer.";
      return message + " The tunnel stays open; press Connect to try again.";
    }
    case State::kClosed: {
      const std::optional<Explanation> cause = FindCause(outcome.output, outcome.prompts, login);
      std::string why =
          "The SSH tool ended with exit code " + std::to_string(outcome.exit_code) + ".";
      if (cause) why = cause->known ? cause->text : "The SSH tool said: " + cause->text;
      return "The tunnel to the NAS has closed. " + why + " Press Connect to open it again.";
    }
    case State::kRedirected:
      return RedirectOutOfReachMessage(outcome.location, false, settings_file);
    case State::kInputUnread:
      return "The SSH tool did not read the key's passphrase where it asked for it, so it was "
             "ended before anything else could read it. Press Connect to try again.";
    case State::kExited:
    case State::kUp:
      break;
  }
  if (const std::optional<Explanation> cause = FindCause(outcome.output, outcome.prompts, login)) {
    return cause->known ? cause->text : "The tunnel could not be opened: " + cause->text;
  }
  return "The SSH tool ended without a message (exit code " + std::to_string(outcome.exit_code) +
         ").";
}

std::string AskedInsteadOfKeyMessage(const std::string& keyfile) {
  return "The SSH host asked for a password or a code instead of the key in the key file " +
         Quoted(keyfile) +
         ". Nothing was typed there. Check the IP address, and ask the person who set up the SSH "
         "host to add the key's public part for this user name.";
}

std::string PortInUseMessage(unsigned short port) {
  return "Local port " + std::to_string(port) + " is already in use by another program.";
}

}  // namespace kestrune
