// The lasting tunnel's decisions for Connects, verdicts, checks, sleep and time.
#include "sshtool/tunnel_keeper.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sshtool/target.h"

#include "sshtool/outcome_names.h"

namespace kestrune {
namespace {

using namespace std::chrono_literals;
using State = TunnelOutcome::State;
using ms = std::chrono::milliseconds;

// What a tunnel's end says: retrying can mend it unless it is "final" (the failure table's own
// tests say which ends those are).
const std::string kTimedOutLine = "timed out";
// Neither this text nor the one above begins with "final", so the judge below counts both as ends
// that a retry may mend.
const std::string kClosedByHostLine = "closed by host";
// The prefix is what makes this end and the three below it final: the first function in Judge()
// looks for it at the very start of the output.
const std::string kPasswordRefusedLines = "final: password refused";
const std::string kKeyRefusedLines = "final: key refused";
const std::string kChangedKeyLines = "final: host key changed";
const std::string kPinLine = "final: host key not pinned";

using kestrune::testing::StateName;

// A judge that names what it was asked: the sentences themselves are the messages' and the
// failure table's to test.
TunnelJudge Judge() {
  // Says whether a retry may help. rfind with position 0 can match only at the start, so "final:
  // key refused" gives false, while "timed out" and an empty output give true.
  return {
      [](const TunnelOutcome& o, const TunnelPlan&) { return o.output.rfind("final", 0) != 0; },
      [](const TunnelOutcome& o, const TunnelPlan& plan) {
        // An empty output leaves the parentheses out: a taken port reads "failed port-taken", an
        // exit with text "failed exited (timed out)". The loop flag comes from the plan, so it
        // shows which plan the keeper handed over.
        return "failed " + StateName(o.state) + (o.output.empty() ? "" : " (" + o.output + ")") +
               (plan.redirect_loop ? " in a loop" : "");
      },
      [](const TunnelOutcome& o, const TunnelPlan&, long long minutes) {
        // The keeper works out the minutes, and the text repeats them so that a test sees the
        // number. State and output are those of the last end the keeper knew of.
        return "gave up after " + std::to_string(minutes) + " min, " + StateName(o.state) +
               (o.output.empty() ? "" : " (" + o.output + ")");
      },
      [](const TunnelPlan& plan) {
        // Takes the port from the plan, so the expected "9999" shows that the keeper passed the
        // plan of the tunnel it was restoring.
        return "another program on " + std::to_string(plan.target.local_port);
      },
  };
}

// These constants are whole actions as Show() writes them: its "say " and then the judge's words.
// A change of wording in either place has to be made here as well.
const std::string kUnreachableText = "say failed nas-unreachable";
const std::string kTimedOutText = "say failed exited (timed out)";
const std::string kPasswordRefusedText = "say failed exited (final: password refused)";
const std::string kKeyRefusedText = "say failed exited (final: key refused)";
const std::string kChangedKeyText = "say failed exited (final: host key changed)";
const std::string kPinText = "say failed exited (final: host key not pinned)";
const std::string kPortTakenText = "say failed port-taken";
// The part in parentheses tells which end the keeper remembered when it gave up: a failed try's
// time-out here, the tunnel's own fall in the next constant.
const std::string kGaveUpTimedOutText = "say gave up after 2 min, exited (timed out)";
const std::string kGaveUpClosedByHostText = "say gave up after 2 min, closed (closed by host)";

// The exit code is 1 whatever the state. No trace shows it, so a keeper that started to decide by
// the code would need cases of its own.
TunnelOutcome Outcome(State state, std::string output = "") {
  TunnelOutcome outcome;
  outcome.state = state;
  outcome.exit_code = 1;
  outcome.output = std::move(output);
  return outcome;
}

// A Connect's plan as the window makes it: the default target, a fresh trail.
TunnelPlan Plan(std::string address, std::string user, bool typed = true) {
  TunnelPlan plan;
  plan.address = std::move(address);
  plan.user = std::move(user);
  plan.typed = typed;
  plan.target = DefaultTarget();
  // The trail starts from the target, so the target has to be set first. A fresh trail has an
  // empty path until a redirect is followed.
  plan.trail.Start(plan.target);
  return plan;
}

using Step = std::function<KeeperActions(TunnelKeeper&)>;

// The arguments are copied into the step because the tables build their steps before the keeper
// exists and run them later; references would dangle by then. The default address and user make
// two plain Connects count as the same values.
Step Connect(ms now, std::string address = "192.168.1.5", std::string user = "pi") {
  return [=](TunnelKeeper& k) { return k.Connect(now, Plan(address, user)); };
}
// Reports how a start went or that a tunnel fell. Left without output, the verdict is one that
// Judge() lets the keeper retry.
Step Verdict(ms now, State state, std::string output = "") {
  return [=](TunnelKeeper& k) { return k.TunnelVerdict(now, Outcome(state, output)); };
}
// Stands apart from Verdict() because a redirect's outcome needs a location, which Outcome() does
// not fill.
Step Redirect(ms now, std::string location) {
  return [=](TunnelKeeper& k) {
    TunnelOutcome outcome = Outcome(State::kRedirected);
    outcome.location = location;
    return k.TunnelVerdict(now, outcome);
  };
}
// The check's forward is a second one beside the NAS's, so its failure comes as an event of its
// own and can arrive while the tunnel is starting or already up.
Step CheckForwardFailed(ms now) {
  return [=](TunnelKeeper& k) { return k.CheckForwardFailed(now); };
}
// Takes no time, since the answer to another program listening on the port is to stop at once,
// with no wait to count.
Step PortListened() {
  return [](TunnelKeeper& k) { return k.PortListened(); };
}
// An outcome goes along with either answer. Its output is empty by default, which Judge() takes as
// an end that a retry may mend.
Step Check(ms now, bool alive, std::string output = "") {
  return [=](TunnelKeeper& k) {
    return k.CheckResult(now, alive ? LinkCheck::kAlive : LinkCheck::kDead,
                         Outcome(State::kClosed, output));
  };
}
// Something on the SSH host served the check's port.
Step Served(ms now) {
  return [=](TunnelKeeper& k) { return k.CheckResult(now, LinkCheck::kServed); };
}
// Lets time pass. Checks that fall due, waiting tries and the give-up limit show at these calls,
// so the cases step to a millisecond before a limit and then onto it.
Step At(ms now) {
  return [=](TunnelKeeper& k) { return k.Time(now); };
}
// The time is the one on waking, so a case can jump from 10 s to 500 s without any At() in
// between, as a sleep does.
Step Resume(ms now) {
  return [=](TunnelKeeper& k) { return k.Resume(now); };
}
// Carries no outcome to judge, and the traces show no message for it: the keeper only drops the
// busy cursor if it was on and gives up the tunnel.
Step StartRefused() {
  return [](TunnelKeeper& k) { return k.StartRefused(); };
}
// Closing is final for the keeper: a Connect, a resume or a verdict that comes after it gets no
// actions.
Step Close() {
  return [](TunnelKeeper& k) { return k.Close(); };
}

// Keeps the actions in the order the keeper gave them, so the tables test the order too: "busy
// off, end" and "end, busy off" are different traces.
std::string Show(const KeeperActions& actions) {
  std::string shown;
  for (const KeeperAction& action : actions) {
    if (!shown.empty()) shown += ", ";
    // There is no default branch: a kind missing here would add no word, and alone in its list it
    // would come out as "-", as if the step had done nothing.
    switch (action.kind) {
      case KeeperAction::Kind::kStartTunnel:
        // A Connect's start and a restart are the same kind of action and differ in this flag, so
        // the trace gives them different words.
        shown += action.start.reconnect ? "reconnect" : "start";
        break;
      case KeeperAction::Kind::kEndTunnel:
        shown += "end";
        break;
      case KeeperAction::Kind::kStartCheck:
        shown += "check";
        break;
      case KeeperAction::Kind::kStopChecks:
        shown += "stop checks";
        break;
      case KeeperAction::Kind::kOpenBrowser:
        shown += "browser";
        break;
      case KeeperAction::Kind::kShowMessage:
        shown += "say " + action.text;
        break;
      case KeeperAction::Kind::kSetBusy:
        shown += action.on ? "busy on" : "busy off";
        break;
    }
  }
  // The dash gives a quiet step an entry too, so steps and trace line up by position.
  return shown.empty() ? "-" : shown;
}

// The steps of a case run on one keeper, so each meets the state that the earlier ones left. The
// trace needs exactly one entry for each step, or the comparison fails on the length alone.
struct Case {
  const char* why;
  std::vector<Step> steps;
  std::vector<std::string> trace;  // each step's actions, "-" for none
};

// A new keeper for each case keeps a running tunnel or a retry count from leaking into the next.
// Tables that pass no limits rest on the defaults of KeepLimits: checks 15 s apart, waits from 1 s
// up to 10 s, and 2 minutes until giving up.
void RunTable(const std::vector<Case>& cases, KeepLimits limits = {}) {
  for (const Case& c : cases) {
    TunnelKeeper keeper(limits, Judge());
    std::vector<std::string> trace;
    for (const Step& step : c.steps) trace.push_back(Show(step(keeper)));
    // Compares the whole trace and goes on after a mismatch, so one run names every case that
    // differs.
    EXPECT_EQ(trace, c.trace) << c.why;
  }
}

// A Connect whose tunnel came up at 1 s, and whose trial check the host refused at once: the
// next check is due at 16 s.
std::vector<Step> Up(std::vector<Step> then) {
  // The trial has to be answered here. Otherwise it would still be running, and the At() steps
  // that follow would start no check.
  std::vector<Step> steps = {Connect(0ms), Verdict(1s, State::kUp), Check(1s, true)};
  steps.insert(steps.end(), then.begin(), then.end());
  return steps;
}
std::vector<std::string> UpTrace(std::vector<std::string> then) {
  // One entry for each of the three steps that Up() puts in front, so the two have to change
  // together. The dash belongs to the trial's answer, which asks for nothing.
  std::vector<std::string> trace = {"start, busy on", "busy off, browser, check", "-"};
  trace.insert(trace.end(), then.begin(), then.end());
  return trace;
}

// At(60s) after a failure proves that no try is waiting, because a fallen tunnel would have been
// tried again long before. A NAS that does not answer says nothing against the link, so that
// tunnel is kept and checked, next at 1 s + 15 s = 16 s. The busy cursor goes before the tunnel is
// ended and before any message shows.
TEST(TunnelKeeperTest, AConnectsTunnelIsJudgedAsAlways) {
  RunTable({
      {"up: the page opens", Up({}), UpTrace({})},
      {"the NAS does not answer: the message, and the tunnel stays",
       {Connect(0ms), Verdict(1s, State::kNasUnreachable), Check(1s, true), At(16s)},
       {"start, busy on", "busy off, " + kUnreachableText + ", check", "-", "check"}},
      {"a first start that fails is not retried",
       {Connect(0ms), Verdict(1s, State::kExited, kTimedOutLine), At(60s)},
       {"start, busy on", "busy off, end, " + kTimedOutText, "-"}},
      {"another program on the port on a Connect: stop",
       {Connect(0ms), Verdict(1s, State::kPortTaken), At(60s)},
       {"start, busy on", "busy off, end, " + kPortTakenText, "-"}},
      {"a start the window could not make: the busy cursor goes, nothing follows",
       {Connect(0ms), StartRefused(), At(60s)},
       {"start, busy on", "busy off", "-"}},
      {"after a stop, Connect starts afresh",
       {Connect(0ms), Verdict(1s, State::kExited, kTimedOutLine), Connect(5s)},
       {"start, busy on", "busy off, end, " + kTimedOutText, "start, busy on"}},
  });
}

// The check goes to a port on the SSH host that nothing should serve: only the host's refusal
// there says anything, so a Connect's tunnel tries it once while its link is known to work.
TEST(TunnelKeeperTest, AConnectsTunnelTriesItsLinkCheckOnceItIsUp) {
  // A dead or served trial switches the checks off and leaves the tunnel alone, where the same
  // dead result from a later check would replace it. The interval counts from the answer: a trial
  // refused at 2 s makes the next check due at 17 s, not at 16999 ms. After a wake-up, a served
  // result at 6 s counts as an answer as well, so the next check comes at 21 s. An unchecked
  // tunnel opens the page on Connect without asking, however old it is.
  RunTable({
      {"the host refuses the trial: checked every 15 s",
       {Connect(0ms), Verdict(1s, State::kUp), Check(2s, true), At(16999ms), At(17s)},
       {"start, busy on", "busy off, browser, check", "-", "-", "check"}},
      {"something serves that port: that tunnel is not checked again",
       {Connect(0ms), Verdict(1s, State::kUp), Served(2s), At(60s), Resume(61s)},
       {"start, busy on", "busy off, browser, check", "stop checks", "-", "-"}},
      {"no refusal within the wait: the same",
       {Connect(0ms), Verdict(1s, State::kUp), Check(6s, false), At(60s)},
       {"start, busy on", "busy off, browser, check", "stop checks", "-"}},
      {"an unchecked tunnel: Connect with the same values opens the page",
       {Connect(0ms), Verdict(1s, State::kUp), Served(2s), Connect(60s)},
       {"start, busy on", "busy off, browser, check", "stop checks", "browser"}},
      {"a NAS that does not answer: said, and the trial all the same",
       {Connect(0ms), Verdict(1s, State::kNasUnreachable), Check(2s, true)},
       {"start, busy on", "busy off, " + kUnreachableText + ", check", "-"}},
      {"a restart makes no trial",
       Up({Verdict(5s, State::kClosed, kClosedByHostLine), Verdict(6s, State::kUp), At(7s)}),
       UpTrace({"end, reconnect", "-", "-"})},
      {"a wake-up's check never switches the checks off",
       Up({Resume(5s), Served(6s), At(20999ms), At(21s)}), UpTrace({"check", "-", "-", "check"})},
      {"a later tunnel of the next Connect tries again",
       {Connect(0ms), Verdict(1s, State::kUp), Served(2s), Connect(3s, "192.168.1.6"),
        Verdict(4s, State::kUp)},
       {"start, busy on", "busy off, browser, check", "stop checks", "end, start, busy on",
        "busy off, browser, check"}},
  });
}

// At(17s) is quiet because the check begun at 16 s still runs; its answer at 17 s moves the next
// one to 32 s. A restart that comes up at 22 s is checked at 37 s. A silent NAS gets no message on
// a restart, unlike on a Connect. The last case sends a dead result when the trial is already
// answered, and the keeper must not end a good tunnel for it.
TEST(TunnelKeeperTest, TheLinkIsCheckedEvery15SecondsAndADeadOneIsReplaced) {
  RunTable({
      {"healthy: checked every 15 s from the last answer",
       Up({At(15999ms), At(16s), At(17s), Check(17s, true), At(31999ms), At(32s)}),
       UpTrace({"-", "check", "-", "-", "-", "check"})},
      {"no answer: the tunnel is ended and started again at once, without the page",
       Up({At(16s), Check(21s, false), Verdict(22s, State::kUp), At(36999ms), At(37s)}),
       UpTrace({"check", "end, reconnect", "-", "-", "check"})},
      {"the NAS silent on a reconnect while the link answers: nothing",
       Up({At(16s), Check(21s, false), Verdict(22s, State::kNasUnreachable), At(37s),
           Check(37s, true)}),
       UpTrace({"check", "end, reconnect", "-", "check", "-"})},
      {"a tunnel that closes by itself is started again at once",
       Up({Verdict(5s, State::kClosed, kClosedByHostLine), Verdict(6s, State::kUp)}),
       UpTrace({"end, reconnect", "-"})},
      {"a check's result for no running check changes nothing", Up({Check(5s, false)}),
       UpTrace({"-"})},
  });
}

TEST(TunnelKeeperTest, WhatRetryingCannotMendStopsAtOnceWithTodaysMessage) {
  // A tunnel that falls at 5 s for a reason a retry may mend, and whose first try exits at 6 s
  // with the given lines. At(60s) would show any further try.
  const auto down = [](std::string lines) {
    return Up({Verdict(5s, State::kClosed, kClosedByHostLine),
               Verdict(6s, State::kExited, std::move(lines)), At(60s)});
  };
  // No "busy off" appears here, since a restart does not turn the cursor on. In the last case the
  // fall itself is final, so even the immediate restart is left out.
  RunTable({
      {"credentials refused", down(kPasswordRefusedLines),
       UpTrace({"end, reconnect", "end, " + kPasswordRefusedText, "-"})},
      {"key refused", down(kKeyRefusedLines),
       UpTrace({"end, reconnect", "end, " + kKeyRefusedText, "-"})},
      {"host key changed", down(kChangedKeyLines),
       UpTrace({"end, reconnect", "end, " + kChangedKeyText, "-"})},
      {"host key not the pinned one", down(kPinLine),
       UpTrace({"end, reconnect", "end, " + kPinText, "-"})},
      {"a tunnel that was up ends on what no retry mends: no try at all",
       Up({Verdict(5s, State::kClosed, kPasswordRefusedLines), At(60s)}),
       UpTrace({"end, say failed closed (final: password refused)", "-"})},
  });
}

// The 2 minutes run from the fall, not from the last try: down since 10 s, the keeper goes on at
// 129999 ms and gives up at 130 s, whether a try runs, a wait runs or a try fails at that moment.
// The message holds the last end known, so it names the fall itself if no try has ended yet. A
// verdict after giving up changes nothing.
TEST(TunnelKeeperTest, TriesBackOffUpTo10SecondsAndStopAfter2Minutes) {
  // Fails for a reason a retry may mend, so the waits and the time limit alone decide what
  // follows.
  const auto failed = [](ms now) { return Verdict(now, State::kExited, kTimedOutLine); };
  // The first restart comes with the fall, at 10 s. Then each wait doubles, counted from the start
  // of the failed try: 10 + 1 = 11, + 2 = 13, + 4 = 17, + 8 = 25, then 10 in place of 16, giving
  // 35 and 45 s. The try begun at 11 s that times out at 21 s was due a successor at 13 s, so the
  // next At() starts one; that one began at 21 s, and its wait of 4 s ends at 25 s.
  RunTable({
      {"waits of 1, 2, 4, 8, 10, 10 s",
       Up({Verdict(10s, State::kClosed, kClosedByHostLine), failed(10s), At(10999ms), At(11s),
           failed(11s), At(12999ms), At(13s), failed(13s), At(16999ms), At(17s), failed(17s),
           At(24999ms), At(25s), failed(25s), At(34999ms), At(35s), failed(35s), At(44999ms),
           At(45s)}),
       UpTrace({"end, reconnect", "end", "-", "reconnect", "end", "-", "reconnect", "end", "-",
                "reconnect", "end", "-", "reconnect", "end", "-", "reconnect", "end", "-",
                "reconnect"})},
      {"the wait counts from a try's start: one that hung until its time-out is followed at once",
       Up({Verdict(10s, State::kClosed, kClosedByHostLine), failed(10s), At(11s),
           Verdict(21s, State::kTimedOut), At(21s), failed(22s), At(24999ms), At(25s)}),
       UpTrace(
           {"end, reconnect", "end", "reconnect", "end", "reconnect", "end", "-", "reconnect"})},
      {"a try that comes up ends the counting: the next fall waits 1 s again",
       Up({Verdict(10s, State::kClosed, kClosedByHostLine), failed(10s), At(11s), failed(11s),
           At(13s), Verdict(14s, State::kUp), Verdict(20s, State::kClosed, kClosedByHostLine),
           failed(20s), At(21s)}),
       UpTrace({"end, reconnect", "end", "reconnect", "end", "reconnect", "-", "end, reconnect",
                "end", "reconnect"})},
      {"another program on the port during the retries is one more failed try",
       Up({Verdict(10s, State::kClosed, kClosedByHostLine), Verdict(10s, State::kPortTaken),
           At(11s)}),
       UpTrace({"end, reconnect", "end", "reconnect"})},
      {"down for 2 minutes between tries: the message, then nothing",
       Up({Verdict(10s, State::kClosed, kClosedByHostLine), failed(10s), At(11s), failed(129999ms),
           At(130s), At(200s), Verdict(200s, State::kUp)}),
       UpTrace(
           {"end, reconnect", "end", "reconnect", "end", "end, " + kGaveUpTimedOutText, "-", "-"})},
      {"down for 2 minutes during a try: it is ended",
       Up({Verdict(10s, State::kClosed, kClosedByHostLine), At(129999ms), At(130s)}),
       UpTrace({"end, reconnect", "-", "end, " + kGaveUpClosedByHostText})},
      {"a try that fails after 2 minutes gives up at once",
       Up({Verdict(10s, State::kClosed, kClosedByHostLine), failed(130s)}),
       UpTrace({"end, reconnect", "end, " + kGaveUpTimedOutText})},
      {"the busy cursor never shows during the retries; Connect afterwards starts afresh",
       Up({Verdict(10s, State::kClosed, kClosedByHostLine), At(130s), Connect(131s)}),
       UpTrace({"end, reconnect", "end, " + kGaveUpClosedByHostText, "start, busy on"})},
  });
}

TEST(TunnelKeeperTest, TheLimitsAreTheCallers) {
  KeepLimits limits;
  limits.check_interval = 100ms;
  limits.first_retry_wait = 10ms;
  // Doubling would give 40 ms after 10 and 20, so this cap decides the third wait and the fourth.
  limits.max_retry_wait = 30ms;
  // Leaves room for the retries: the link is found dead at 100 ms, so the limit falls at 300 ms,
  // after the last step at 190 ms.
  limits.give_up = 200ms;
  // The restart at 100 ms fails at once, and the tries follow at 110, 130, 160 and 190 ms. The
  // quiet step at 189 ms shows that the last wait is a full 30 ms.
  RunTable(
      {
          {"checks every 100 ms, waits of 10, 20, 30, 30 ms",
           {Connect(0ms), Verdict(0ms, State::kUp), Check(0ms, true), At(99ms), At(100ms),
            Check(100ms, false), Verdict(100ms, State::kExited, kTimedOutLine), At(110ms),
            Verdict(110ms, State::kExited, kTimedOutLine), At(130ms),
            Verdict(130ms, State::kExited, kTimedOutLine), At(160ms),
            Verdict(160ms, State::kExited, kTimedOutLine), At(189ms), At(190ms)},
           {"start, busy on", "busy off, browser, check", "-", "-", "check", "end, reconnect",
            "end", "reconnect", "end", "reconnect", "end", "reconnect", "end", "-", "reconnect"}},
      },
      limits);
}

// A resume does not wait for anything that was due: it starts a check, brings a waiting try
// forward or replaces a running one. A check already under way is not doubled.
TEST(TunnelKeeperTest, SleepAndResumeCheckAtOnce) {
  // Without a new count from the resume, the fall at 10 s would have used up its 2 minutes at 130
  // s, and waking at 500 s would give up before trying. Counted from 500 s, the limit is 620 s.
  // The message still names the try that failed before the sleep.
  RunTable({
      {"up: a check at once, one at a time; a dead link is replaced at once",
       Up({Resume(5s), Resume(6s), Check(7s, false)}), UpTrace({"check", "-", "end, reconnect"})},
      {"up and alive: the next check 15 s after its answer",
       Up({Resume(5s), Check(6s, true), At(20999ms), At(21s)}),
       UpTrace({"check", "-", "-", "check"})},
      {"waiting for a try: it starts at once, and the 2 minutes count from the resume",
       Up({Verdict(10s, State::kClosed, kClosedByHostLine),
           Verdict(10s, State::kExited, kTimedOutLine), Resume(500s), At(619999ms), At(620s)}),
       UpTrace({"end, reconnect", "end", "reconnect", "-", "end, " + kGaveUpTimedOutText})},
      {"a try that ran across the sleep is replaced",
       Up({Verdict(10s, State::kClosed, kClosedByHostLine), Resume(500s)}),
       UpTrace({"end, reconnect", "end, reconnect"})},
      {"nothing wanted: nothing", {Resume(5s)}, {"-"}},
  });
}

// The keeper opens the page straight away only on an answer at most 15 s old. With an older one it
// asks the link first and remembers that a Connect is waiting for the result.
TEST(TunnelKeeperTest, ConnectWhileUpOpensThePageOrStartsAfresh) {
  // The limit itself still counts as fresh: an answer at 17 s serves a Connect at 32 s, and one at
  // 1 s serves 16 s but not 17 s. A second Connect during the check adds neither a check nor a
  // second page. If the check comes back dead, the new tunnel is a "start" with the busy cursor,
  // since the user is waiting for it, and not a quiet "reconnect". While the first start still
  // runs, even the same values start afresh.
  RunTable({
      {"same values, a check answered within 15 s: the page, no login",
       Up({At(16s), Check(17s, true), Connect(32s)}), UpTrace({"check", "-", "browser"})},
      {"same values, up for less than 15 s: the page", Up({Connect(16s)}), UpTrace({"browser"})},
      {"same values, no fresh answer: a check first, then the page",
       Up({Connect(17s), Connect(18s), At(19s), Check(19s, true)}),
       UpTrace({"check", "-", "-", "browser"})},
      {"same values, and the check finds the link dead: a Connect's fresh start",
       Up({Connect(17s), Check(22s, false), Verdict(23s, State::kUp)}),
       UpTrace({"check", "end, start, busy on", "busy off, browser, check"})},
      {"a check already running gets the page when it answers",
       Up({At(16s), Connect(17s), Check(18s, true)}), UpTrace({"check", "-", "browser"})},
      {"another address: the tunnel is ended and a new one started",
       Up({Connect(5s, "192.168.1.6")}), UpTrace({"end, start, busy on"})},
      {"another user name: the same", Up({Connect(5s, "192.168.1.5", "root")}),
       UpTrace({"end, start, busy on"})},
      {"while starting: a fresh start",
       {Connect(0ms), Connect(1s)},
       {"start, busy on", "end, start, busy on"}},
  });
}

TEST(TunnelKeeperTest, TheWindowStaysUsableWhileItReconnects) {
  // Holds a single step, the fall at 10 s, which the cases put in as down[0].
  const std::vector<Step> down = {Verdict(10s, State::kClosed, kClosedByHostLine)};
  // "end" appears only where a tunnel is held: a Connect during a try ends that try first, one
  // between tries has nothing to end. The Connect at 10500 ms also drops the try that was due at
  // 11 s. After a close the old verdict, a Connect and a resume all get nothing. A refused restart
  // shows no "busy off", because the cursor was not on.
  RunTable({
      {"Connect during a try: a fresh start at once, with the page",
       Up({down[0], Connect(11s), Verdict(12s, State::kUp)}),
       UpTrace({"end, reconnect", "end, start, busy on", "busy off, browser, check"})},
      {"Connect between tries: a fresh start at once",
       Up({down[0], Verdict(10s, State::kExited, kTimedOutLine), Connect(10500ms), At(11s)}),
       UpTrace({"end, reconnect", "end", "start, busy on", "-"})},
      {"close during a try: ended at once, nothing after",
       Up({down[0], Close(), At(200s), Verdict(200s, State::kUp), Connect(201s), Resume(202s)}),
       UpTrace({"end, reconnect", "end", "-", "-", "-", "-"})},
      {"close between tries: nothing held, nothing after",
       Up({down[0], Verdict(10s, State::kExited, kTimedOutLine), Close(), At(200s)}),
       UpTrace({"end, reconnect", "end", "-", "-"})},
      {"a restart the window could not make (it said why): no more tries, no busy cursor",
       Up({down[0], StartRefused(), At(60s), Resume(61s)}),
       UpTrace({"end, reconnect", "-", "-", "-"})},
      {"a late check result while down changes nothing",
       Up({At(16s), down[0], Check(17s, true), At(18s)}),
       UpTrace({"check", "end, reconnect", "-", "-"})},
      {"close while up ends the tunnel", Up({Close()}), UpTrace({"end"})},
      {"close with nothing wanted", {Close()}, {"-"}},
  });
}

// A redirect is followed by ending the tunnel and starting one to the new port. The cursor stays
// on from the Connect, so the second start brings no "busy on".
TEST(TunnelKeeperTest, AConnectFollowsRedirectsToTheSameNasOnlyAndNeverARestart) {
  // Three hops are followed, at 1, 2 and 3 s; the fourth sets the plan's loop flag, which the
  // judge puts in the message. A redirect that is not followed leaves a working tunnel, so it is
  // checked like any other. On a restart the redirect counts as up without a word, and the next
  // check is due at 6 s + 15 s = 21 s.
  RunTable({
      {"to the NAS on another port: the tunnel starts there, busy until its verdict",
       {Connect(0ms), Redirect(1s, "http://127.0.0.1:5000/a"), Verdict(2s, State::kUp)},
       {"start, busy on", "end, start", "busy off, browser, check"}},
      {"within reach of the tunnel: the page opens, the browser follows it",
       {Connect(0ms), Redirect(1s, "/login")},
       {"start, busy on", "busy off, browser, check"}},
      {"elsewhere: said, and the tunnel stays up and checked",
       {Connect(0ms), Redirect(1s, "http://10.0.0.1/"), Check(1s, true), At(16s)},
       {"start, busy on", "busy off, say failed redirected, check", "-", "check"}},
      {"a fourth hop is a loop",
       {Connect(0ms), Redirect(1s, "http://127.0.0.1:5001/"),
        Redirect(2s, "http://127.0.0.1:5002/"), Redirect(3s, "http://127.0.0.1:5003/"),
        Redirect(4s, "http://127.0.0.1:5004/")},
       {"start, busy on", "end, start", "end, start", "end, start",
        "busy off, say failed redirected in a loop, check"}},
      {"a restart that meets a redirect is up, quietly: it follows none",
       Up({Verdict(5s, State::kClosed, kClosedByHostLine), Redirect(6s, "http://127.0.0.1:5000/a"),
           At(20999ms), At(21s)}),
       UpTrace({"end, reconnect", "-", "-", "check"})},
  });
}

// Every start of a Connect's tunnel, restarts included, as the keeper hands it to the window.
TEST(TunnelKeeperTest, EveryStartCarriesTheConnectsPlan) {
  // Hides the file's other Case inside this test: here the contents of the last start are
  // compared, not the trace.
  struct Case {
    const char* why;
    std::vector<Step> steps;
    // The last start's address, user, NAS port, path, whether it is a restart, its time limit.
    std::string address, user;
    // 80 as long as no redirect was followed, and 5000 after the one these cases use.
    unsigned short nas_port;
    std::string path;
    bool reconnect;
    // 30 s goes with the starts that a Connect asks for and 10 s with restarts.
    ms timeout;
  };
  // A Connect with the same values does not bring its own plan in: port 5000 and path "/a" survive
  // it, also when its check finds the link dead and a fresh start follows. That start still counts
  // as the Connect's, so it has no reconnect flag and gets the longer time limit. Other values
  // replace the plan, and the port is 80 again.
  const std::vector<Case> cases = {
      {"a Connect: its values, the Connect's time limit",
       {Connect(0ms, "a.example", "ann")},
       "a.example",
       "ann",
       80,
       "",
       false,
       30s},
      {"a restart: the same values, a try's time limit",
       {Connect(0ms, "a.example", "ann"), Verdict(1s, State::kUp),
        Verdict(5s, State::kClosed, kClosedByHostLine)},
       "a.example",
       "ann",
       80,
       "",
       true,
       10s},
      {"a restart after a followed redirect goes where it led",
       {Connect(0ms, "a.example", "ann"), Redirect(1s, "http://127.0.0.1:5000/a"),
        Verdict(2s, State::kUp), Verdict(5s, State::kClosed, kClosedByHostLine)},
       "a.example",
       "ann",
       5000,
       "/a",
       true,
       10s},
      {"a Connect with the same values while up keeps the plan: its restart too",
       {Connect(0ms, "a.example", "ann"), Redirect(1s, "http://127.0.0.1:5000/a"),
        Verdict(2s, State::kUp), Connect(3s, "a.example", "ann"),
        Verdict(5s, State::kClosed, kClosedByHostLine)},
       "a.example",
       "ann",
       5000,
       "/a",
       true,
       10s},
      {"a Connect's fresh start after a dead check: the tunnel's own plan",
       {Connect(0ms, "a.example", "ann"), Redirect(1s, "http://127.0.0.1:5000/a"),
        Verdict(2s, State::kUp), Connect(20s, "a.example", "ann"), Check(25s, false)},
       "a.example",
       "ann",
       5000,
       "/a",
       false,
       30s},
      {"another Connect's values: a new plan from the start",
       {Connect(0ms, "a.example", "ann"), Redirect(1s, "http://127.0.0.1:5000/a"),
        Verdict(2s, State::kUp), Connect(3s, "b.example", "bob")},
       "b.example",
       "bob",
       80,
       "",
       false,
       30s},
  };
  for (const Case& c : cases) {
    TunnelKeeper keeper({}, Judge());
    // Each start overwrites the one before, so what is left after the steps is the start the case
    // is about.
    std::optional<TunnelStart> last;
    for (const Step& step : c.steps) {
      for (const KeeperAction& action : step(keeper)) {
        if (action.kind == KeeperAction::Kind::kStartTunnel) last = action.start;
      }
    }
    // Ends the test if no start was seen, because the lines below read through the optional and it
    // must not be empty.
    ASSERT_TRUE(last) << c.why;
    EXPECT_EQ(last->plan.address, c.address) << c.why;
    EXPECT_EQ(last->plan.user, c.user) << c.why;
    EXPECT_EQ(last->plan.target.nas_port, c.nas_port) << c.why;
    EXPECT_EQ(last->plan.trail.path(), c.path) << c.why;
    EXPECT_EQ(last->reconnect, c.reconnect) << c.why;
    EXPECT_EQ(last->timeout, c.timeout) << c.why;
  }
}

// The keeper allows one new start for the check's forward. If that fails as well, a tunnel without
// checks is better than none, so it stays.
TEST(TunnelKeeperTest, ACheckForwardThatCannotListenIsTriedOnceMoreThenLeftUnchecked) {
  // The new start keeps the kind of the old one: "start" while a Connect is under way, "reconnect"
  // for a tunnel that was up or being restored. After the second failure the verdict at 2 s opens
  // the page but starts no trial. The tunnel that is up again at 3 s has its next check at 18 s.
  RunTable({
      {"while a Connect starts: once more, quietly, still the Connect's",
       {Connect(0ms), CheckForwardFailed(500ms), Verdict(1s, State::kUp)},
       {"start, busy on", "end, start", "busy off, browser, check"}},
      {"while up: ended and started again at once",
       Up({CheckForwardFailed(2s), Verdict(3s, State::kUp), At(17999ms), At(18s)}),
       UpTrace({"end, reconnect", "-", "-", "check"})},
      {"while a restart logs in: that try again",
       Up({Verdict(5s, State::kClosed, kClosedByHostLine), CheckForwardFailed(6s)}),
       UpTrace({"end, reconnect", "end, reconnect"})},
      {"twice: the tunnel runs on as it is",
       {Connect(0ms), CheckForwardFailed(500ms), CheckForwardFailed(1s), Verdict(2s, State::kUp)},
       {"start, busy on", "end, start", "stop checks", "busy off, browser"}},
      {"nothing wanted, or the window gone: nothing",
       {CheckForwardFailed(0ms), Close(), CheckForwardFailed(1s)},
       {"-", "-", "-"}},
  });
}

TEST(TunnelKeeperTest, TheLaterStartsOfATunnelLeftUncheckedAddNoCheckForward) {
  TunnelKeeper keeper({}, Judge());
  std::vector<bool> checked;
  // Picks the starts out of a step's actions and notes whether each plan asks for the check's
  // forward.
  const auto run = [&](KeeperActions actions) {
    for (const KeeperAction& action : actions) {
      if (action.kind == KeeperAction::Kind::kStartTunnel)
        checked.push_back(action.start.plan.checked);
    }
  };
  run(keeper.Connect(0ms, Plan("a.example", "ann")));
  run(keeper.CheckForwardFailed(500ms));
  // The second failure starts nothing, so it adds no entry; its effect shows in the restart after
  // the fall at 5 s.
  run(keeper.CheckForwardFailed(1s));
  run(keeper.TunnelVerdict(2s, Outcome(State::kUp)));
  run(keeper.TunnelVerdict(5s, Outcome(State::kClosed, kClosedByHostLine)));
  // A new Connect tries the check's forward again.
  run(keeper.Connect(6s, Plan("b.example", "bob")));
  // In order: the Connect, the new start after the first failure, the restart after the fall, and
  // the new Connect.
  EXPECT_EQ(checked, (std::vector<bool>{true, true, false, true}));
}

// Two events must not be mixed up: a kPortTaken verdict during a restore is a failed try with the
// usual wait, while PortListened() means that a program is really listening there, and the keeper
// stops.
TEST(TunnelKeeperTest, AnotherProgramListeningDuringARestoreStopsAtOnce) {
  // Fallen at 5 s, the tunnel would be tried again by 6 s, so the quiet At(60s) shows that no try
  // is left waiting. With the tunnel up, PortListened() gets no actions.
  RunTable({
      {"while a try runs: ended, and said with the port",
       Up({Verdict(5s, State::kClosed, kClosedByHostLine), PortListened(), At(60s)}),
       UpTrace({"end, reconnect", "end, say another program on 9999", "-"})},
      {"between tries: the same",
       Up({Verdict(5s, State::kClosed, kClosedByHostLine),
           Verdict(5s, State::kExited, kTimedOutLine), PortListened(), At(60s)}),
       UpTrace({"end, reconnect", "end", "end, say another program on 9999", "-"})},
      {"a port only held for a moment stays one more failed try",
       Up({Verdict(5s, State::kClosed, kClosedByHostLine), Verdict(5s, State::kPortTaken), At(6s)}),
       UpTrace({"end, reconnect", "end", "reconnect"})},
      {"no restore under way: nothing", Up({PortListened()}), UpTrace({"-"})},
  });
}

}  // namespace
}  // namespace kestrune
