// What plink's output says about why the tunnel failed: the table of causes and the message
// for each way a tunnel ends.
#include "sshtool/plink_failure.h"

#include <array>
#include <optional>

#include "base/settings_keys.h"
#include "base/text.h"
#include "sshtool/redirect.h"
#include "sshtool/plink.h"
#include "sshtool/plink_output.h"
#include "sshtool/plink_prompts.h"

namespace kestrune {

namespace {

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
      if (line.find(kForwardRefusedMarker) == std::string_view::npos &&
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

}  // namespace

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
