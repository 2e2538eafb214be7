// The tunnel watcher's decisions: sequences of plink's output, its end, probe results and time,
// and what the machine says to do for each.
#include "sshtool/tunnel_machine.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "sshtool/outcome_names.h"

namespace kestrune {
namespace {

using namespace std::chrono_literals;
using Answer = HttpAnswerReader::State;
using End = ProbeReport::End;

// Holds the same key comment as Watch() sets, "my key"; the two have to stay alike for this to be
// the prompt of the watched key.
const std::string kPrompt = "Passphrase for key \"my key\": ";
// Port 9999 is the local port in Watch(), so this line is the one that lets the probe start.
const std::string kListening = "Local port 9999 forwarding to 192.168.42.2:80\r\n";
// Differs from kListening in the port alone, so a match that ignored the port would take it for
// ours.
const std::string kOtherPort = "Local port 9998 forwarding to 192.168.42.2:80\r\n";
// Begins with the very words of kListening, and only the end of the line turns success into
// failure. A match on the beginning alone would start a probe against another program.
const std::string kForwardFailed =
    "Local port 9999 forwarding to 192.168.42.2:80 failed: Network error: Address already in "
    "use\r\n";
// The same words serve for the NAS's forward and for the link check's, so the machine has to tell
// by the moment they arrive which of the two they answer.
const std::string kRefusal = "Forwarded connection refused by remote: Connect failed\r\n";
// plink's word on the link check's forward (the watch's check port is 19998).
const std::string kCheckListening = "Local port 19998 forwarding to 127.0.0.1:22\r\n";
// Names the check's port, so it has to lead to a word about the check's forward and not to
// "port-taken".
const std::string kCheckFailed =
    "Local port 19998 forwarding to 127.0.0.1:22 failed: Network error: Address already in use\r\n";
// Has no line break at its end, so the question must be noticed in an unfinished line.
const std::string kStoreKey =
    "Store key in cache? (y/n, Return cancels connection, i for more info) ";

// One event, and whether its actions show in the trace: plink's output never acts by itself,
// so its steps show only if they wrongly do.
struct Step {
  std::function<TunnelActions(TunnelMachine&)> feed;
  bool output = false;
};

// The stream on which a passphrase prompt is answered. The same prompt sent through Err() gets
// nothing typed.
Step Out(std::string piece) {
  return {[piece](TunnelMachine& m) { return m.OnPrompts(piece); }, true};
}
// Plink's log. What it says is taken in here and acted on at the next event, which is why the
// tables let an At() or another step follow.
Step Err(std::string piece) {
  return {[piece](TunnelMachine& m) { return m.OnLog(piece); }, true};
}
Step At(std::chrono::milliseconds now) {
  return {[now](TunnelMachine& m) { return m.OnTime(now); }};
}
// The answer to whether typed bytes still lie unread in plink's input. False settles the typing;
// true ends plink once 2 s have passed since it.
Step Typed(std::chrono::milliseconds now, bool unread) {
  return {[now, unread](TunnelMachine& m) { return m.OnTypedInput(now, unread); }};
}
Step TypeFailed() {
  return {[](TunnelMachine& m) { return m.OnTypeFailed(); }};
}
// The HTTP state stays incomplete unless given, which suits ends without an answer and TLS probes,
// where the way the probe ended decides.
Step Probe(std::chrono::milliseconds now, End end, Answer http = Answer::kIncomplete,
           std::optional<std::string> redirect = std::nullopt) {
  return {[=](TunnelMachine& m) { return m.OnProbe(now, {end, http, redirect}); }};
}
// The flag marks an end that the program itself caused, which is not reported as a fall.
Step Exit(int code, bool ended_by_program = false) {
  return {[=](TunnelMachine& m) { return m.OnExit(code, ended_by_program); }};
}
Step Stop() {
  return {[](TunnelMachine& m) { return m.OnStop(); }};
}
// Asks for a check. It connects only if the tunnel has its verdict, no other check runs and plink
// is known to listen on the check's port.
Step CheckNow(std::chrono::milliseconds now) {
  return {[now](TunnelMachine& m) { return m.OnCheckNow(now); }};
}
// False means closed without a byte, which settles nothing yet: the host's refusal may still turn
// up in the log within the wait.
Step Checked(std::chrono::milliseconds now, bool answered) {
  return {[=](TunnelMachine& m) { return m.OnCheck(now, answered); }};
}

using kestrune::testing::StateName;

// Returns an empty string for no actions, because Trace() has to tell a silent step from one that
// acted before it decides on a dash.
std::string Show(const TunnelActions& actions) {
  std::string shown;
  for (const TunnelAction& action : actions) {
    if (!shown.empty()) shown += ", ";
    switch (action.kind) {
      case TunnelAction::Kind::kTypeForm:
        shown += "type " + std::to_string(action.form);
        break;
      case TunnelAction::Kind::kCloseInput:
        shown += "close";
        break;
      case TunnelAction::Kind::kStartProbe:
        shown += "probe";
        break;
      case TunnelAction::Kind::kEndPlink:
        shown += "end";
        break;
      case TunnelAction::Kind::kReport:
        shown += "report " + StateName(action.outcome.state);
        // The code is shown for the two states that report plink's own end, so the other verdicts
        // read without a number.
        if (action.outcome.state == TunnelOutcome::State::kExited ||
            action.outcome.state == TunnelOutcome::State::kClosed) {
          shown += " " + std::to_string(action.outcome.exit_code);
        }
        if (!action.outcome.location.empty()) shown += " " + action.outcome.location;
        break;
      case TunnelAction::Kind::kStartCheck:
        shown += "check";
        break;
      case TunnelAction::Kind::kCheckResult:
        shown += action.check == LinkCheck::kAlive    ? "alive"
                 : action.check == LinkCheck::kServed ? "served"
                                                      : "dead";
        break;
      case TunnelAction::Kind::kCheckForwardFailed:
        shown += "check forward failed";
        break;
    }
  }
  return shown;
}

// The watch behind the tables. The check's wait is not set here, so its default applies, which the
// tables show to be 5 s.
TunnelWatch Watch(NasProbe::Kind kind = NasProbe::Kind::kHttp) {
  TunnelWatch watch;
  watch.local_port = 9999;
  watch.timeout = 30000ms;
  watch.probe.kind = kind;
  watch.probe.host_header = "127.0.0.1:9999";
  watch.key_comment = "my key";
  // Different from local_port, so that a log line about one forward cannot pass for the other.
  watch.check_port = 19998;
  return watch;
}

// Feeds `steps` in order; each step that is not plink's output shows its actions, "-" for none,
// steps apart by " | ".
std::string Trace(TunnelMachine& machine, const std::vector<Step>& steps) {
  std::string trace;
  for (const Step& step : steps) {
    const std::string shown = Show(step.feed(machine));
    // Output steps are left out only while they are silent. If one acted, its action would appear
    // in the trace and the case would fail.
    if (step.output && shown.empty()) continue;
    if (!trace.empty()) trace += " | ";
    trace += shown.empty() ? "-" : shown;
  }
  return trace;
}

// The trace has an entry for each step except silent output, so it can be shorter than the list of
// steps.
struct Case {
  const char* why;
  std::vector<Step> steps;
  std::string trace;
  // Comes last with a default, so that only the TLS cases need to name it.
  NasProbe::Kind kind = NasProbe::Kind::kHttp;
};

// The number of passphrase forms the machine may type. With 0, plink's input is not the machine's,
// and no "close" appears in the traces.
void RunTable(const std::vector<Case>& cases, int forms) {
  for (const Case& c : cases) {
    TunnelMachine machine(Watch(c.kind), forms);
    EXPECT_EQ(Trace(machine, c.steps), c.trace) << c.why;
  }
}

// Follows one start from the log to its verdict: the listening line starts the probe, the probe's
// end gives the verdict, and plink's end counts as "exited" before a verdict and as "closed" after
// one that left the tunnel running.
TEST(TunnelMachineTest, TheForwardTheProbeAndTheEndDecideTheVerdict) {
  const auto tls = NasProbe::Kind::kTls;
  // A probe that brings no good answer does not decide at once, because plink's refusal may arrive
  // a little later: refused at 100 ms, the machine waits until 600 ms, and silent at 5010 ms,
  // until 5510 ms. A refusal already in the log makes the verdict immediate and even outweighs a
  // complete answer. Over TLS silence counts as up, over HTTP it does not. The 30 s deadline holds
  // only until plink listens, so a probe may still answer at 40 s.
  RunTable(
      {
          {"nothing yet", {Err("Looking up host \"h\"\r\n"), At(10ms)}, "-"},
          {"a forward that failed means another program holds the port",
           {Err(kForwardFailed), At(10ms)},
           "report port-taken"},
          {"a listener for another port is not ours",
           {Err(kOtherPort), At(10ms), At(30000ms)},
           "- | report timed-out"},
          {"the deadline passes at 30 s, not before",
           {At(29999ms), At(30000ms), At(30001ms)},
           "- | report timed-out | -"},
          {"listening, then an http answer: up",
           {Err(kListening), At(10ms), At(20ms), Probe(30ms, End::kAnswered, Answer::kComplete)},
           "probe | - | report up"},
          {"once listening, the deadline no longer counts",
           {Err(kListening), At(29990ms), At(40000ms),
            Probe(40000ms, End::kAnswered, Answer::kComplete)},
           "probe | - | report up"},
          {"an http redirect, with where it goes",
           {Err(kListening), At(10ms),
            Probe(30ms, End::kAnswered, Answer::kComplete, "http://127.0.0.1:9999/moved")},
           "probe | report redirected http://127.0.0.1:9999/moved"},
          {"a refusal already logged: unreachable at once",
           {Err(kListening), At(10ms), Err(kRefusal), Probe(30ms, End::kRefused)},
           "probe | report nas-unreachable"},
          {"a refused connection waits for the reason, which comes",
           {Err(kListening), At(10ms), Probe(100ms, End::kRefused), At(300ms), Err(kRefusal),
            At(310ms)},
           "probe | - | - | report nas-unreachable"},
          {"a refused connection waits for the reason up to the refusal wait",
           {Err(kListening), At(10ms), Probe(100ms, End::kRefused), At(599ms), At(600ms)},
           "probe | - | - | report nas-unreachable"},
          {"an http answer, but plink says the host refused the forward",
           {Err(kListening), At(10ms), Err(kRefusal),
            Probe(30ms, End::kAnswered, Answer::kComplete)},
           "probe | report nas-unreachable"},
          {"an http NAS that keeps silent is not up",
           {Err(kListening), At(10ms), Probe(5010ms, End::kSilent), At(5510ms)},
           "probe | - | report nas-unreachable"},
          {"what is not an http answer is no answer",
           {Err(kListening), At(10ms), Probe(30ms, End::kAnswered, Answer::kMalformed), At(530ms)},
           "probe | - | report nas-unreachable"},
          {"a stopped probe says up: the platform looks for the stop and the end first",
           {Err(kListening), At(10ms), Probe(30ms, End::kStopped)},
           "probe | report up"},
          {"TLS: any answer is up",
           {Err(kListening), At(10ms), Probe(30ms, End::kAnswered)},
           "probe | report up",
           tls},
          {"TLS: silence on a connection plink keeps open is up",
           {Err(kListening), At(10ms), Probe(5010ms, End::kSilent)},
           "probe | report up",
           tls},
          {"TLS: a reset is unreachable",
           {Err(kListening), At(10ms), Probe(30ms, End::kRefused), At(530ms)},
           "probe | - | report nas-unreachable",
           tls},
          {"plink ends before it listens",
           {Err("Configured password was not accepted\r\n"), At(10ms), Exit(1)},
           "- | report exited 1"},
          {"plink ends during the probe",
           {Err(kListening), At(10ms), Exit(1)},
           "probe | report exited 1"},
          {"plink ends while its refusal is awaited",
           {Err(kListening), At(10ms), Probe(30ms, End::kRefused), Exit(0)},
           "probe | - | report exited 0"},
          {"a tunnel that was up ends by itself",
           {Err(kListening), At(10ms), Probe(30ms, End::kAnswered, Answer::kComplete), At(1000ms),
            At(60000ms), Exit(1)},
           "probe | report up | - | - | report closed 1"},
          {"a tunnel that was unreachable ends by itself",
           {Err(kListening), At(10ms), Err(kRefusal), Probe(30ms, End::kRefused), Exit(1)},
           "probe | report nas-unreachable | report closed 1"},
          {"a tunnel the program ended is no news",
           {Err(kListening), At(10ms), Probe(30ms, End::kAnswered, Answer::kComplete),
            Exit(1, true)},
           "probe | report up | -"},
          {"nothing after a verdict",
           {Err(kForwardFailed), At(10ms), At(40000ms), Exit(1)},
           "report port-taken | - | -"},
          {"the owner goes: no verdict, ever",
           {At(10ms), Stop(), At(40000ms), Exit(1)},
           "- | - | - | -"},
      },
      /*forms=*/0);
}

// Typing is bound to three things: the prompt comes on the right stream, it is complete, and a
// form is left. Anything else that asks for input closes it, so that plink cannot go on waiting
// for an answer nobody will give.
TEST(TunnelMachineTest, ThePassphraseIsTypedAtPlinksOwnPromptOnly) {
  // The forms are typed in order, one for each prompt, and the third prompt finds none left. The
  // unread time counts from the typing: typed at 100 ms, the bytes may still lie there at 2099 ms,
  // but at 2100 ms plink is ended. That holds even if the input was closed in between, though not
  // after a form that could not be typed. The input is closed once, and before the probe starts or
  // a verdict is reported.
  RunTable(
      {
          {"plink's prompt, still coming", {Out("Passphrase for key \"my"), At(10ms)}, "-"},
          {"plink's prompt gets the first form", {Out(kPrompt), At(10ms), At(20ms)}, "type 0 | -"},
          {"the host's banner imitating it gets nothing",
           {Err("| " + kPrompt), At(10ms), At(20ms)},
           "- | -"},
          {"the second form at plink's second prompt",
           {Out(kPrompt), At(10ms), Typed(20ms, false), Out("\r\n"), At(30ms), Out(kPrompt),
            At(40ms)},
           "type 0 | - | - | type 1"},
          {"a third prompt ends the input",
           {Out(kPrompt), At(10ms), Typed(20ms, false), Out("\r\n" + kPrompt), At(30ms),
            Typed(40ms, false), Out("\r\n" + kPrompt), At(50ms), At(60ms)},
           "type 0 | - | type 1 | - | close | -"},
          {"a password prompt ends the input", {Out("kestkey@h's password: "), At(10ms)}, "close"},
          {"a password prompt after the key ends the input",
           {Out(kPrompt), At(10ms), Typed(20ms, false), Out("\r\nkestkey@h's password: "),
            At(30ms)},
           "type 0 | - | close"},
          {"a question on plink's standard error ends the input",
           {Err("The host key is not cached for this server:\r\n" + kStoreKey), Out(kPrompt),
            At(10ms)},
           "close"},
          {"a form that could not be typed ends the input, and nothing more is typed",
           {Out(kPrompt), At(10ms), TypeFailed(), Out("\r\n" + kPrompt), At(30ms),
            Typed(3000ms, true)},
           "type 0 | close | - | -"},
          {"the forward listens: the input closes before the probe",
           {Out(kPrompt), At(10ms), Typed(20ms, false), Err(kListening), At(30ms)},
           "type 0 | - | close, probe"},
          {"typed and the forward listens at once",
           {Out(kPrompt), Err(kListening), At(10ms)},
           "type 0, close, probe"},
          {"an input closed already is not closed again",
           {Out("login as: "), At(10ms), Err(kListening), At(20ms),
            Probe(30ms, End::kAnswered, Answer::kComplete)},
           "close | probe | report up"},
          {"read within 2 s",
           {Out(kPrompt), At(100ms), Typed(2099ms, false), At(5000ms)},
           "type 0 | - | -"},
          {"left unread for 2 s: plink is ended",
           {Out(kPrompt), At(100ms), Typed(2099ms, true), Typed(2100ms, true)},
           "type 0 | - | close, end, report input-unread"},
          {"left unread after the input was refused: plink is ended all the same",
           {Out(kPrompt), At(100ms), Out("x"), At(200ms), Typed(2100ms, true)},
           "type 0 | close | end, report input-unread"},
          {"a peek answer with nothing typed changes nothing",
           {Typed(5000ms, true), At(5000ms)},
           "- | -"},
          {"timed out: the input closes", {At(30000ms)}, "close, report timed-out"},
          {"port taken: the input closes",
           {Err(kForwardFailed), At(10ms)},
           "close, report port-taken"},
          {"plink ended: the input closes", {Exit(1)}, "close, report exited 1"},
          {"the owner goes: the input closes", {Out(kPrompt), At(10ms), Stop()}, "type 0 | close"},
      },
      /*forms=*/2);
  // With a single form the second prompt already closes the input, so the limit is the number of
  // forms and not a fixed two.
  RunTable(
      {
          {"asked again with no form left",
           {Out(kPrompt), At(10ms), Typed(20ms, false), Out("\r\n" + kPrompt), At(30ms)},
           "type 0 | - | close"},
      },
      /*forms=*/1);
  // Even a complete prompt is left alone here: neither "type" nor "close" may appear.
  RunTable(
      {
          {"without a passphrase, plink's input is not ours", {Out(kPrompt), At(10ms)}, "-"},
      },
      /*forms=*/0);
}

// The link check: the SSH host's refusal of a forward, within the check's wait; a byte back means
// that something serves the port it goes to.
TEST(TunnelMachineTest, ALinkCheckAnswersOnlyWhatTheSshHostSaysWithinItsWait) {
  // Both forwards listen from the beginning, so in these cases a check can connect as soon as it
  // is asked for.
  const std::vector<Step> up = {Err(kListening + kCheckListening), At(10ms),
                                Probe(30ms, End::kAnswered, Answer::kComplete)};
  // Puts the steps to an up tunnel in front of a case's own. The list is taken by value, so the
  // shared one stays as it is for the next case.
  const auto then = [&up](std::vector<Step> steps) {
    steps.insert(steps.begin(), up.begin(), up.end());
    return steps;
  };
  // The wait runs from the request: asked at 1000 ms, a check is dead at 6000 ms and not at 5999
  // ms. Only a refusal logged after the request makes it alive, so the NAS's earlier refusal
  // cannot vouch for the link. A request made before the verdict is dropped, not kept for later,
  // and one made during a check starts no second. If plink ends first, the report of its end takes
  // the place of a result.
  RunTable(
      {
          {"no check before the tunnel is up", {CheckNow(5ms), At(10000ms)}, "- | -"},
          {"a byte back: something serves the port",
           then({CheckNow(1000ms), Checked(1100ms, true), At(7000ms)}),
           "probe | report up | check | served | -"},
          {"no answer within 5 s: dead",
           then({CheckNow(1000ms), At(5999ms), At(6000ms), At(7000ms)}),
           "probe | report up | check | - | dead | -"},
          {"closed without a word, then the host's refusal: alive",
           then({CheckNow(1000ms), Checked(1100ms, false), Err(kRefusal), At(1200ms)}),
           "probe | report up | check | - | alive"},
          {"closed without a word, and no refusal: dead at the wait",
           then({CheckNow(1000ms), Checked(1100ms, false), At(5999ms), At(6000ms)}),
           "probe | report up | check | - | - | dead"},
          {"a refusal logged before the check does not answer it",
           then({Err(kRefusal), CheckNow(1000ms), At(6000ms)}), "probe | report up | check | dead"},
          {"a tunnel up to a NAS that did not answer is checked as well",
           {Err(kListening + kCheckListening), At(10ms), Err(kRefusal), Probe(30ms, End::kRefused),
            CheckNow(1000ms), At(6000ms)},
           "probe | report nas-unreachable | check | dead"},
          {"one check at a time; the next after the answer",
           then({CheckNow(1000ms), CheckNow(2000ms), Err(kRefusal), At(2100ms), CheckNow(16000ms)}),
           "probe | report up | check | - | alive | check"},
          {"an answer for no check is ignored", then({Checked(1000ms, true)}),
           "probe | report up | -"},
          {"plink ends during a check: closed, and no result",
           then({CheckNow(1000ms), Exit(1), At(7000ms), Checked(7000ms, true)}),
           "probe | report up | check | report closed 1 | - | -"},
          {"the owner goes during a check: nothing more",
           then({CheckNow(1000ms), Stop(), At(7000ms)}), "probe | report up | check | - | -"},
      },
      /*forms=*/0);
}

// Another program may listen on the check's port: only plink's word that the listener is its own
// lets a check connect there.
TEST(TunnelMachineTest, ALinkCheckConnectsOnlyOncePlinkListensOnItsPort) {
  // Leaves out plink's line about the check's port, so each case decides if and when it comes.
  const std::vector<Step> up = {Err(kListening), At(10ms),
                                Probe(30ms, End::kAnswered, Answer::kComplete)};
  const auto then = [&up](std::vector<Step> steps) {
    steps.insert(steps.begin(), up.begin(), up.end());
    return steps;
  };
  // The wait for plink's word is part of the check's 5 s: asked at 1000 ms without a word, it ends
  // dead at 6000 ms, and no "check" shows that it ever connected. The failed forward is told once,
  // ahead of the probe if both fall due together. A check that was waiting for the forward ends
  // with that news and gets no "dead" on top, while one asked for afterwards, at 2000 ms, runs out
  // at 7000 ms.
  RunTable(
      {
          {"no word yet: the check waits for it, then connects",
           then({CheckNow(1000ms), At(2000ms), Err(kCheckListening), At(2100ms),
                 Checked(2200ms, false), Err(kRefusal), At(2300ms)}),
           "probe | report up | - | - | check | - | alive"},
          {"no word within the check's wait: dead, and nothing connected",
           then({CheckNow(1000ms), At(5999ms), At(6000ms)}), "probe | report up | - | - | dead"},
          {"the forward failed while plink logged in: told once, at once",
           {Err(kListening + kCheckFailed), At(10ms), At(20ms),
            Probe(30ms, End::kAnswered, Answer::kComplete), At(40ms)},
           "check forward failed, probe | - | report up | -"},
          {"the forward failed after the verdict: told",
           then({Err(kCheckFailed), At(1000ms), At(2000ms)}),
           "probe | report up | check forward failed | -"},
          {"a failed forward's check connects nowhere and ends dead",
           then({Err(kCheckFailed), At(1000ms), CheckNow(2000ms), At(6999ms), At(7000ms)}),
           "probe | report up | check forward failed | - | - | dead"},
          {"a failure line that arrives while a check waits ends that check without a result",
           then({CheckNow(1000ms), Err(kCheckFailed), At(1100ms), At(7000ms)}),
           "probe | report up | - | check forward failed | -"},
          {"the NAS's forward failing is not the check's",
           {Err(kForwardFailed), At(10ms)},
           "report port-taken"},
      },
      /*forms=*/0);
  // A tunnel without the check's forward tells nothing about one.
  TunnelWatch watch = Watch();
  // Port 0 stands for a tunnel started without the check's forward.
  watch.check_port = 0;
  TunnelMachine machine(watch, 0);
  // The failure line is there all the same, so the single "probe" below shows that it was passed
  // over.
  machine.OnLog(kListening + kCheckFailed);
  EXPECT_EQ(Show(machine.OnTime(10ms)), "probe");
}

TEST(TunnelMachineTest, ADeadLinksResultCarriesPlinksLastLinesAndTheWaitIsTheWatchs) {
  TunnelWatch watch = Watch();
  // Far from the default, so that the limits at 1099 and 1100 ms can only come from the watch.
  watch.check_wait = 100ms;
  TunnelMachine machine(watch, 0);
  // Without the check's listening line the check below would wait for it and give no "check".
  machine.OnLog(kListening + kCheckListening);
  machine.OnTime(10ms);
  machine.OnProbe(20ms, {End::kAnswered, Answer::kComplete, {}});
  // Comes after the verdict, so it belongs to the text that a later result carries; the listening
  // lines before it do not.
  machine.OnLog("Remote side unexpectedly closed network connection\r\n");
  EXPECT_EQ(Show(machine.OnCheckNow(1000ms)), "check");
  EXPECT_TRUE(machine.checking());
  // One millisecond short of the wait, 1000 + 100 ms, nothing may happen yet.
  EXPECT_EQ(Show(machine.OnTime(1099ms)), "");
  const TunnelActions dead = machine.OnTime(1100ms);
  // Stops here if the list is empty or longer, since the lines below read its first element.
  ASSERT_EQ(dead.size(), 1u);
  EXPECT_EQ(dead[0].check, LinkCheck::kDead);
  EXPECT_EQ(dead[0].outcome.state, TunnelOutcome::State::kClosed);
  // Only the line logged since the verdict is left, and its CR LF has become a single LF.
  EXPECT_EQ(dead[0].outcome.output, "Remote side unexpectedly closed network connection\n");
  EXPECT_FALSE(machine.checking());
  // The tunnel is still watched: plink runs until the window ends it.
  EXPECT_EQ(machine.phase(), TunnelMachine::Phase::kWatching);
}

// The flag tells the caller when to look whether plink has read its input: from the typing until a
// look finds nothing unread.
TEST(TunnelMachineTest, TypedBytesAreLookedForOnlyUntilPlinkReadsThem) {
  TunnelMachine machine(Watch(), 2);
  EXPECT_FALSE(machine.typed_input_pending());
  machine.OnPrompts(kPrompt);
  // The prompt alone types nothing; the form goes out with this call, and from then on its bytes
  // are pending.
  machine.OnTime(10ms);
  EXPECT_TRUE(machine.typed_input_pending());
  // The false means that plink has read the bytes, so there is nothing more to look for.
  machine.OnTypedInput(20ms, false);
  EXPECT_FALSE(machine.typed_input_pending());
}

// What a verdict carries: plink's own lines (never the host's), its prompts, and after "up" only
// what came since.
TEST(TunnelMachineTest, AVerdictCarriesPlinksOwnTextAndTheEndOnlyItsLastLines) {
  TunnelMachine machine(Watch(), 2);
  // The second line has the bar that marks the host's banner, and it has to be missing from the
  // output expected below.
  machine.OnLog("Looking up host \"h\"\r\n| a banner line\r\n");
  machine.OnPrompts(kPrompt);
  machine.OnTime(10ms);
  machine.OnTypedInput(20ms, false);
  machine.OnLog(kListening);
  // Here the listening line takes effect: the probe starts, and without it the answer at 40 ms
  // would belong to nothing.
  machine.OnTime(30ms);
  const TunnelActions up = machine.OnProbe(40ms, {End::kAnswered, Answer::kComplete, {}});
  ASSERT_EQ(up.size(), 1u);
  EXPECT_EQ(up[0].outcome.output,
            "Looking up host \"h\"\nLocal port 9999 forwarding to 192.168.42.2:80\n");
  // The prompts travel in a field of their own, so the log text above stays free of them.
  EXPECT_EQ(up[0].outcome.prompts, kPrompt);
  EXPECT_EQ(machine.phase(), TunnelMachine::Phase::kWatching);

  // The first text after the verdict. What the end reports has to begin here and not repeat the
  // lines of the login.
  machine.OnLog("Remote side unexpectedly closed network connection\r\n");
  const TunnelActions closed = machine.OnExit(1, false);
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_EQ(closed[0].outcome.output, "Remote side unexpectedly closed network connection\n");
  // Empty, because the prompt was already handed over with the verdict and none has come since.
  EXPECT_EQ(closed[0].outcome.prompts, "");
  // Plink's end is the last event the machine has to tell, whereas the verdict before it only
  // moved the machine on to watching.
  EXPECT_EQ(machine.phase(), TunnelMachine::Phase::kDone);
}

TEST(TunnelMachineTest, AnExitVerdictCarriesTheLastWordsAndTheCode) {
  TunnelMachine machine(Watch(), 0);
  // The last line has no line break, as when plink ends in the middle of its output. It must not
  // be lost, since it can be the one that gives the reason.
  machine.OnLog("Using username \"u\".\r\nFATAL ERROR: Remote side unexpectedly closed");
  const TunnelActions exited = machine.OnExit(1, false);
  ASSERT_EQ(exited.size(), 1u);
  EXPECT_EQ(exited[0].outcome.exit_code, 1);
  // The unfinished line is carried as it came, without a line break added to it.
  EXPECT_EQ(exited[0].outcome.output,
            "Using username \"u\".\nFATAL ERROR: Remote side unexpectedly closed");
}

}  // namespace
}  // namespace kestrune
