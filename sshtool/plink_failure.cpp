// What plink's output says about why the tunnel failed: the table of causes and the message
// for each way a tunnel ends.
#include "sshtool/plink_failure.h"

#include <array>
#include <optional>

#include "base/messages.h"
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
  kAskedInsteadOfKey,
};

// Where plink writes a marker in its line.
enum class Anchor {
  kStart,   // at the start, after "FATAL ERROR: " and "Network error: " where plink puts them
  kWithin,  // within a line of plink's that begins with its own words (a warning's sentence)
};

// When a marker counts.
enum class Moment {
  kAny,
  // Only before plink's first line of the login: a host's key and algorithms are judged in the
  // first key exchange, and a later one that changes them fails otherwise. The SSH host's banner
  // comes during the login, so nothing in it can pass for such a warning.
  kBeforeLogin,
};

struct KnownFailure {
  std::string_view marker;  // text the tool prints for this cause
  Cause cause;
  Anchor anchor = Anchor::kStart;
  Moment moment = Moment::kAny;
};

// Checked in order: the first marker found names the cause. A changed key comes first: plink
// prints the whole warning and then the same batch-mode line as for an unknown key. A refused
// key comes before the password lines that plink prints as it goes on to other methods.
constexpr std::array kKnownFailures = {
    KnownFailure{"WARNING - POTENTIAL SECURITY BREACH", Cause::kHostKeyChanged, Anchor::kStart,
                 Moment::kBeforeLogin},
    KnownFailure{"Host key not in manually configured list", Cause::kHostKeyNotPinned,
                 Anchor::kStart, Moment::kBeforeLogin},
    KnownFailure{"Cannot confirm a host key in batch mode", Cause::kHostKeyUnknown, Anchor::kStart,
                 Moment::kBeforeLogin},
    KnownFailure{"The host key is not cached for this server", Cause::kHostKeyUnknown,
                 Anchor::kStart, Moment::kBeforeLogin},
    KnownFailure{"below the configured warning threshold", Cause::kWeakAlgorithm, Anchor::kWithin,
                 Moment::kBeforeLogin},
    KnownFailure{"vulnerable to the 'Terrapin' attack", Cause::kWeakAlgorithm, Anchor::kWithin,
                 Moment::kBeforeLogin},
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
    KnownFailure{"Connection timed out", Cause::kTimedOut},
    KnownFailure{"Network is unreachable", Cause::kNoRoute},
    KnownFailure{"No route to host", Cause::kNoRoute},
    KnownFailure{"Remote side unexpectedly closed network connection", Cause::kClosedByHost},
};

// The sentence for a cause; nullopt when it does not apply to this login (a refused key when
// no key file was given is one of Pageant's, and the password lines that follow say more).
std::optional<std::string> CauseMessage(Cause cause, const Login& login) {
  const bool keyfile = !login.keyfile.empty();
  switch (cause) {
    case Cause::kHostKeyChanged:
      return HostKeyChangedMessage();
    case Cause::kHostKeyNotPinned:
      return HostKeyNotPinnedMessage(login.hostkey_entry);
    case Cause::kHostKeyUnknown:
      return HostKeyUnknownMessage();
    case Cause::kWeakAlgorithm:
      // Asked about it, the program always says no: plink then abandons the connection.
      return WeakAlgorithmMessage();
    case Cause::kWrongPassphrase:
      return WrongPassphraseMessage(login.keyfile);
    case Cause::kKeyRefused:
      if (!keyfile) return std::nullopt;
      return KeyRefusedMessage(login.keyfile);
    case Cause::kKeyUnusable:
      if (!keyfile) return std::nullopt;
      return KeyUnusableMessage(login.keyfile);
    case Cause::kPasswordRefused:
      return PasswordRefusedMessage();
    case Cause::kInteractiveInBatch:
      // The host wanted more than the key or the password gave it.
      return keyfile ? KeyRefusedMessage(login.keyfile) : PasswordRefusedMessage();
    case Cause::kTrivialLogin:
      return TrivialLoginMessage();
    case Cause::kConnectionRefused:
      return ConnectionRefusedMessage();
    case Cause::kNoSuchHost:
      return NoSuchHostMessage();
    case Cause::kTimedOut:
      return SshTimedOutMessage();
    case Cause::kNoRoute:
      return NoRouteMessage();
    case Cause::kClosedByHost:
      return ClosedByHostMessage();
    case Cause::kAskedInsteadOfKey:
      return AskedInsteadOfKeyMessage(login.keyfile);
  }
  return std::nullopt;
}

// Whether the same login can go otherwise a moment later: the network and the host come back,
// but a refused login, a key or a host key stays as it is until someone changes it.
bool Passing(Cause cause) {
  switch (cause) {
    case Cause::kConnectionRefused:
    case Cause::kNoSuchHost:
    case Cause::kTimedOut:
    case Cause::kNoRoute:
    case Cause::kClosedByHost:
      return true;
    case Cause::kHostKeyChanged:
    case Cause::kHostKeyNotPinned:
    case Cause::kHostKeyUnknown:
    case Cause::kWeakAlgorithm:
    case Cause::kWrongPassphrase:
    case Cause::kKeyRefused:
    case Cause::kKeyUnusable:
    case Cause::kPasswordRefused:
    case Cause::kInteractiveInBatch:
    case Cause::kTrivialLogin:
    case Cause::kAskedInsteadOfKey:
      return false;
  }
  return false;
}

struct Explanation {
  std::string text;
  bool known;  // one of our sentences; otherwise plink's own line
  std::optional<Cause> cause = std::nullopt;
};

// plink's line that begins its login: from here on the SSH host's banner may come.
constexpr std::string_view kLoginStarts = "Using username \"";

// Whether `line`, one of plink's own, holds `known` where plink writes it.
bool Holds(std::string_view line, const KnownFailure& known) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (known.anchor == Anchor::kWithin) {
    // plink's warnings begin with "The": a line that begins otherwise is not one of them.
    return line.starts_with("The ") && line.find(known.marker) != std::string_view::npos;
  }
  for (std::string_view prefix : {"FATAL ERROR: ", "Network error: "}) {
    if (line.starts_with(prefix)) line.remove_prefix(prefix.size());
  }
  return line.starts_with(known.marker);
}

// The cause: a known one as our sentence, else plink's last line that says something. `output`
// holds plink's own log lines only, `prompts` what it asked on its standard output.
std::optional<Explanation> FindCause(std::string_view output, std::string_view prompts,
                                     const Login& login) {
  // Only a launch with a passphrase has anything at plink's prompts; without one plink runs in
  // batch mode and asks nothing.
  if (login.key_encrypted) {
    switch (JudgePrompts(prompts, login.key_comment)) {
      case PromptsSeen::kSomethingElse:
        return Explanation{*CauseMessage(Cause::kAskedInsteadOfKey, login), true,
                           Cause::kAskedInsteadOfKey};
      case PromptsSeen::kPassphraseAgain:
        return Explanation{*CauseMessage(Cause::kWrongPassphrase, login), true,
                           Cause::kWrongPassphrase};
      case PromptsSeen::kNone:
        break;
    }
  }
  for (const KnownFailure& known : kKnownFailures) {
    bool found = false;
    bool logging_in = false;
    ForEachLine(output, [&](std::string_view line) {
      logging_in = logging_in || line.starts_with(kLoginStarts);
      if (known.moment == Moment::kBeforeLogin && logging_in) return;
      if (Holds(line, known)) found = true;
    });
    if (!found) continue;
    if (std::optional<std::string> message = CauseMessage(known.cause, login)) {
      return Explanation{std::move(*message), true, known.cause};
    }
  }
  std::string last;
  ForEachLine(output, [&](std::string_view line) {
    // A refused forwarded connection (a link check's, say) is no reason for an end.
    if (line.starts_with(kForwardRefusedMarker)) return;
    std::string trimmed = Trim(line);
    // Shown as it stands, so nothing in it may steer the message box.
    if (!trimmed.empty()) last = ShownText(trimmed);
  });
  if (last.empty()) return std::nullopt;
  return Explanation{std::move(last), false};
}

// Why a tunnel that was up has closed: a known cause, plink's last line or its exit code.
std::string ClosedCause(const TunnelOutcome& outcome, const Login& login) {
  const std::optional<Explanation> cause = FindCause(outcome.output, outcome.prompts, login);
  if (!cause) return ToolExitCodeMessage(outcome.exit_code);
  return cause->known ? cause->text : ToolSaidMessage(cause->text);
}

}  // namespace

std::string DescribeTunnelFailure(const TunnelOutcome& outcome, const TunnelTarget& target,
                                  const Login& login, std::string_view settings_file) {
  using State = TunnelOutcome::State;
  switch (outcome.state) {
    case State::kTimedOut:
      return TunnelTimedOutMessage(TUNNEL_TIMEOUT.count() / 1000);
    case State::kPortTaken:
      return PortTakenMessage(target.local_port);
    case State::kNasUnreachable:
      return NasUnreachableMessage(HostAndPort(target.nas_host, target.nas_port),
                                   ForwardRefusal(outcome.output));
    case State::kClosed:
      return TunnelClosedMessage(ClosedCause(outcome, login));
    case State::kRedirected:
      return RedirectOutOfReachMessage(outcome.location, false, settings_file, MAX_REDIRECT_HOPS);
    case State::kInputUnread:
      return InputUnreadMessage();
    case State::kExited:
    case State::kUp:
      break;
  }
  if (const std::optional<Explanation> cause = FindCause(outcome.output, outcome.prompts, login)) {
    return cause->known ? cause->text : TunnelNotOpenedMessage(cause->text);
  }
  return ToolEndedSilentlyMessage(outcome.exit_code);
}

std::string DescribeTunnelGivenUp(const TunnelOutcome& outcome, const Login& login,
                                  long long minutes) {
  return TunnelClosedRetriedMessage(ClosedCause(outcome, login), minutes);
}

bool RetryCanMend(const TunnelOutcome& outcome, const Login& login) {
  using State = TunnelOutcome::State;
  switch (outcome.state) {
    case State::kPortTaken:
      return false;
    case State::kInputUnread:
      // Typing the passphrase again where plink does not read it could hand it to another.
      return false;
    case State::kUp:
    case State::kNasUnreachable:
    case State::kRedirected:
    case State::kTimedOut:
      return true;
    case State::kExited:
    case State::kClosed:
      break;
  }
  const std::optional<Explanation> cause = FindCause(outcome.output, outcome.prompts, login);
  // plink's own line that no entry of the table names may well be passing: trying costs nothing.
  return !cause || !cause->cause || Passing(*cause->cause);
}

}  // namespace kestrune
