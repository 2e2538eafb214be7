// The lasting tunnel's decisions for Connects, verdicts, checks, sleep and time.
#include "sshtool/tunnel_keeper.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "sshtool/plink_failure.h"
#include "sshtool/target.h"

namespace kestrune {
namespace {

using namespace std::chrono_literals;
using State = TunnelOutcome::State;
using ms = std::chrono::milliseconds;

// plink's lines, as the failure table's tests have them.
const std::string kTimedOutLine = "FATAL ERROR: Network error: Connection timed out\n";
const std::string kClosedByHostLine =
    "FATAL ERROR: Remote side unexpectedly closed network connection\r\n";
const std::string kPasswordRefusedLines =
    "Using username \"pi\".\nConfigured password was not accepted\n";
const std::string kKeyRefusedLines =
    "Server refused our key\r\nFATAL ERROR: No supported authentication methods available "
    "(server sent: publickey)\r\n";
const std::string kChangedKeyLines =
    "WARNING - POTENTIAL SECURITY BREACH!\n"
    "The host key does not match the one Plink has cached for\n"
    "Connection abandoned.\n"
    "FATAL ERROR: Cannot confirm a host key in batch mode\r\n";
const std::string kPinLine = "FATAL ERROR: Host key not in manually configured list\r\n";

// The window's words, as the user reads them.
const std::string kUnreachableText =
    "say The SSH host could not reach the NAS at 192.168.42.2:80: the NAS did not answer. The "
    "tunnel stays open; press Connect to try again.";
const std::string kTimedOutText =
    "say The SSH host could not be reached: the connection timed out.";
const std::string kPasswordRefusedText =
    "say The SSH host did not accept the user name or password.";
const std::string kKeyRefusedText =
    "say The SSH host did not accept the key in the key file \"C:\\keys\\pi.ppk\". Ask the "
    "person who set up the SSH host to add its public key for this user name.";
const std::string kChangedKeyText =
    "say The SSH host's key has changed since it was registered. If the change is expected, "
    "press Register Host to accept the new key.";
const std::string kPinText =
    "say The SSH host's key is not the one in the settings file (hostkey=SHA256:x). Do not "
    "connect; ask the person who set up the SSH host.";
const std::string kPortTakenText =
    "say Another program took local port 9999 while the tunnel was starting, so the browser was "
    "not opened. Close that program and press Connect again.";
const std::string kClosedByHostText =
    "say The tunnel to the NAS has closed. The SSH host closed the connection. Press Connect to "
    "open it again.";
const std::string kGaveUpTimedOutText =
    "say The tunnel to the NAS has closed. The SSH host could not be reached: the connection "
    "timed out. Kestrune tried for 2 minutes to open it again. Press Connect to open it again.";
const std::string kGaveUpClosedByHostText =
    "say The tunnel to the NAS has closed. The SSH host closed the connection. Kestrune tried "
    "for 2 minutes to open it again. Press Connect to open it again.";

// The window's judge, for a login with a key file and a pinned host key.
TunnelJudge Judge() {
  const Login login{"C:\\keys\\pi.ppk", false, {"SHA256:x"}, "SHA256:x"};
  return {
      [login](const TunnelOutcome& o) { return RetryCanMend(o, login); },
      [login](const TunnelOutcome& o) {
        return DescribeTunnelFailure(o, DefaultTarget(), login, "K.ini");
      },
      [login](const TunnelOutcome& o, long long minutes) {
        return DescribeTunnelGivenUp(o, login, minutes);
      },
  };
}

TunnelOutcome Outcome(State state, std::string output = "") {
  TunnelOutcome outcome;
  outcome.state = state;
  outcome.exit_code = 1;
  outcome.output = std::move(output);
  return outcome;
}

using Step = std::function<KeeperActions(TunnelKeeper&)>;

Step Connect(ms now, std::string address = "192.168.1.5", std::string user = "pi") {
  return [=](TunnelKeeper& k) { return k.Connect(now, {address, user}); };
}
Step Verdict(ms now, State state, std::string output = "") {
  return [=](TunnelKeeper& k) { return k.TunnelVerdict(now, Outcome(state, output)); };
}
Step Check(ms now, bool alive, std::string output = "") {
  return
      [=](TunnelKeeper& k) { return k.CheckResult(now, alive, Outcome(State::kClosed, output)); };
}
Step At(ms now) {
  return [=](TunnelKeeper& k) { return k.Time(now); };
}
Step Resume(ms now) {
  return [=](TunnelKeeper& k) { return k.Resume(now); };
}
Step PasswordGone() {
  return [](TunnelKeeper& k) { return k.PasswordGone(); };
}
Step StartRefused() {
  return [](TunnelKeeper& k) { return k.StartRefused(); };
}
Step Close() {
  return [](TunnelKeeper& k) { return k.Close(); };
}

std::string Show(const KeeperActions& actions) {
  std::string shown;
  for (const KeeperAction& action : actions) {
    if (!shown.empty()) shown += ", ";
    switch (action.kind) {
      case KeeperAction::Kind::kStartTunnel:
        shown += action.reconnect ? "reconnect" : "start";
        break;
      case KeeperAction::Kind::kEndTunnel:
        shown += "end";
        break;
      case KeeperAction::Kind::kStartCheck:
        shown += "check";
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
  return shown.empty() ? "-" : shown;
}

struct Case {
  const char* why;
  std::vector<Step> steps;
  std::vector<std::string> trace;  // each step's actions, "-" for none
};

void RunTable(const std::vector<Case>& cases, KeepLimits limits = {}) {
  for (const Case& c : cases) {
    TunnelKeeper keeper(limits, Judge());
    std::vector<std::string> trace;
    for (const Step& step : c.steps) trace.push_back(Show(step(keeper)));
    EXPECT_EQ(trace, c.trace) << c.why;
  }
}

// A Connect whose tunnel came up at 1 s: the next check is due at 16 s.
std::vector<Step> Up(std::vector<Step> then) {
  std::vector<Step> steps = {Connect(0ms), Verdict(1s, State::kUp)};
  steps.insert(steps.end(), then.begin(), then.end());
  return steps;
}
std::vector<std::string> UpTrace(std::vector<std::string> then) {
  std::vector<std::string> trace = {"start, busy on", "busy off, browser"};
  trace.insert(trace.end(), then.begin(), then.end());
  return trace;
}

TEST(TunnelKeeperTest, AConnectsTunnelIsJudgedAsAlways) {
  RunTable({
      {"up: the page opens", Up({}), UpTrace({})},
      {"the NAS does not answer: the message, and the tunnel stays",
       {Connect(0ms), Verdict(1s, State::kNasUnreachable), At(16s)},
       {"start, busy on", "busy off, " + kUnreachableText, "check"}},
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
  const auto down = [](std::string lines) {
    return Up({Verdict(5s, State::kClosed, kClosedByHostLine),
               Verdict(6s, State::kExited, std::move(lines)), At(60s)});
  };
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
       UpTrace({"end, say The tunnel to the NAS has closed. The SSH host did not accept the user "
                "name or password. Press Connect to open it again.",
                "-"})},
      {"the password field emptied: the closed-tunnel message, no more tries",
       Up({Verdict(5s, State::kClosed, kClosedByHostLine), PasswordGone(), At(60s)}),
       UpTrace({"end, reconnect", "end, " + kClosedByHostText, "-"})},
      {"the password field only matters to a reconnect", Up({PasswordGone()}), UpTrace({"-"})},
  });
}

TEST(TunnelKeeperTest, TriesBackOffUpTo10SecondsAndStopAfter2Minutes) {
  const auto failed = [](ms now) { return Verdict(now, State::kExited, kTimedOutLine); };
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
  limits.max_retry_wait = 30ms;
  limits.give_up = 200ms;
  RunTable(
      {
          {"checks every 100 ms, waits of 10, 20, 30, 30 ms",
           {Connect(0ms), Verdict(0ms, State::kUp), At(99ms), At(100ms), Check(100ms, false),
            Verdict(100ms, State::kExited, kTimedOutLine), At(110ms),
            Verdict(110ms, State::kExited, kTimedOutLine), At(130ms),
            Verdict(130ms, State::kExited, kTimedOutLine), At(160ms),
            Verdict(160ms, State::kExited, kTimedOutLine), At(189ms), At(190ms)},
           {"start, busy on", "busy off, browser", "-", "check", "end, reconnect", "end",
            "reconnect", "end", "reconnect", "end", "reconnect", "end", "-", "reconnect"}},
      },
      limits);
}

TEST(TunnelKeeperTest, SleepAndResumeCheckAtOnce) {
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

TEST(TunnelKeeperTest, ConnectWhileUpOpensThePageOrStartsAfresh) {
  RunTable({
      {"same values, a check answered within 15 s: the page, no login",
       Up({At(16s), Check(17s, true), Connect(32s)}), UpTrace({"check", "-", "browser"})},
      {"same values, up for less than 15 s: the page", Up({Connect(16s)}), UpTrace({"browser"})},
      {"same values, no fresh answer: a check first, then the page",
       Up({Connect(17s), Connect(18s), At(19s), Check(19s, true)}),
       UpTrace({"check", "-", "-", "browser"})},
      {"same values, and the check finds the link dead: a Connect's fresh start",
       Up({Connect(17s), Check(22s, false), Verdict(23s, State::kUp)}),
       UpTrace({"check", "end, start, busy on", "busy off, browser"})},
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
  const std::vector<Step> down = {Verdict(10s, State::kClosed, kClosedByHostLine)};
  RunTable({
      {"Connect during a try: a fresh start at once, with the page",
       Up({down[0], Connect(11s), Verdict(12s, State::kUp)}),
       UpTrace({"end, reconnect", "end, start, busy on", "busy off, browser"})},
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

}  // namespace
}  // namespace kestrune
