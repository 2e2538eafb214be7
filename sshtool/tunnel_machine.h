// What the hidden tunnel's watcher decides, from plink's output, its end, the NAS probe and time.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sshtool/launch.h"
#include "sshtool/nas_probe.h"
#include "sshtool/plink_output.h"
#include "sshtool/plink_prompts.h"

namespace kestrune {

// How long typed bytes may wait in plink's input for plink, which reads at once at its prompt.
inline constexpr std::chrono::milliseconds kTypedReadWait{2000};
// How long plink may take to log why it closed a forwarded connection after a failed probe.
inline constexpr std::chrono::milliseconds kRefusalWait{500};
// A tunnel that ends by itself is explained by its last lines; older ones are dropped.
inline constexpr std::size_t kTailKept = 16 * 1024;

// The first request through the tunnel, as it went.
struct ProbeReport {
  enum class End {
    kAnswered,  // enough of an answer came back
    kRefused,   // the connection was refused, closed or reset before enough came back
    kSilent,    // still open, but not enough came back within the probe's wait
    kStopped,   // the watcher was told to give up, or plink ended, first
  };
  End end = End::kRefused;
  // Over http: how far the answer's head was read, and a redirect's Location if it was one.
  HttpAnswerReader::State http = HttpAnswerReader::State::kIncomplete;
  std::optional<std::string> redirect;
};

// Something the platform has to do for the machine, in the order given.
struct TunnelAction {
  enum class Kind {
    kTypeForm,    // type form `form` of the passphrase, with its line end
    kCloseInput,  // wipe the forms left and end plink's input
    kStartProbe,  // send the first request through the tunnel, then report how it went
    kEndPlink,    // end plink at once: it left typed bytes unread
    kReport,      // tell the window `outcome`
    // Only when the caller asks for link checks (OnCheckNow):
    kStartCheck,   // connect to the link check's forward, then say with OnCheck how it went
    kCheckResult,  // tell the window what the check found, `check`; a dead link's last lines in
                   // `outcome`, as for a tunnel that closed
    // plink logged that it could not listen on the link check's port: whatever answers there is
    // not the SSH host. Told once, whatever the phase, for a tunnel with the link check's forward.
    kCheckForwardFailed,
  };
  Kind kind;
  int form = 0;
  TunnelOutcome outcome = {};
  LinkCheck check = LinkCheck::kDead;
};
using TunnelActions = std::vector<TunnelAction>;

// Each On... takes one event and says what to do. Time is `now`, the time since the watch began,
// always given by the caller, so that every deadline can be tested without waiting for it.
class TunnelMachine {
 public:
  enum class Phase {
    kLoggingIn,        // until plink listens on the port, ends, or time runs out
    kProbing,          // the first request is on its way; OnProbe says how it went
    kAwaitingRefusal,  // the probe failed; plink may still log the SSH host's reason
    kWatching,         // the tunnel came up (even to a NAS that did not answer): until it ends
    kDone,             // nothing more to say
  };

  // `forms`: how many forms of a passphrase there are to type; 0 when plink's input is not ours.
  TunnelMachine(TunnelWatch watch, int forms);

  Phase phase() const { return phase_; }
  // True while typed bytes may still be in plink's input: the platform then looks into the pipe
  // before each OnTime and says what it found with OnTypedInput.
  bool typed_input_pending() const { return read_by_.has_value(); }

  // A piece of plink's standard output (its prompts) or standard error (its log).
  TunnelActions OnPrompts(std::string_view piece);
  TunnelActions OnLog(std::string_view piece);
  // Looks at all that arrived so far: prompts to answer, the forward, the deadlines.
  TunnelActions OnTime(std::chrono::milliseconds now);
  // Whether the typed bytes still wait in plink's input (or the pipe could not be asked).
  TunnelActions OnTypedInput(std::chrono::milliseconds now, bool unread);
  // A form could not be typed: it did not fit the pipe, or plink has gone.
  TunnelActions OnTypeFailed();
  TunnelActions OnProbe(std::chrono::milliseconds now, const ProbeReport& probe);
  // plink has ended; `ended_by_program` when the program ended it itself, which is no news.
  TunnelActions OnExit(int exit_code, bool ended_by_program);
  // The watcher's owner is going: nobody wants a verdict any more.
  TunnelActions OnStop();

  // Checks the link to the SSH host through plink's second forward, to a port on the host's own
  // loopback that nothing serves: a link can die while nobody uses the tunnel, and the NAS is no
  // judge of it. The host refuses the forwarded connection at once, and plink's line that says so
  // is the answer: it reaches no login service and leaves one line in the host's log. Only while
  // watching a tunnel that came up, one check at a time; the platform connects, and OnCheck says
  // whether a byte came back, which means that something serves that port after all.
  // The connection is made only once plink has logged that it listens on the check's port:
  // before that, another program may be listening there.
  TunnelActions OnCheckNow(std::chrono::milliseconds now);
  TunnelActions OnCheck(std::chrono::milliseconds now, bool served);
  bool checking() const { return check_by_.has_value(); }

 private:
  void CloseInput(TunnelActions& actions);
  void Verdict(TunnelOutcome outcome, TunnelActions& actions);
  // Reads plink's word on the link check's forward from the lines that came since last time.
  void ScanCheckForward(TunnelActions& actions);
  TunnelActions CheckTime(std::chrono::milliseconds now);
  TunnelActions CheckResult(LinkCheck found);

  TunnelWatch watch_;
  Phase phase_ = Phase::kLoggingIn;
  std::string prompts_;
  PlinkLog log_;
  std::size_t read_up_to_ = 0;  // plink's lines before this mark were looked at already
  int forms_;
  int typed_ = 0;
  bool input_open_;
  std::optional<std::chrono::milliseconds> read_by_;
  std::chrono::milliseconds refusal_by_{0};
  std::string location_;  // for kRedirected
  std::optional<std::chrono::milliseconds> check_by_;
  std::size_t check_mark_ = 0;  // plink's lines before this mark came before the check
  ForwardState check_forward_ = ForwardState::kPending;
  std::size_t check_forward_mark_ = 0;  // plink's lines before this mark were read for it
  bool check_connect_due_ = false;      // a check waits for plink's word that it listens
};

}  // namespace kestrune
