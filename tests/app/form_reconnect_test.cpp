// The tunnel that lasts, as the window carries it out: quiet restarts, the stops, sleep, Connect
// while up, and close.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "app/form_rig.h"
#include "base/messages.h"
#include "sshtool/plink_failure.h"

namespace kestrune::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using State = TunnelOutcome::State;

const std::string kStart = "start " + kTool;
const std::string kEnd = "terminate 1 wait 5000";
const std::string kClosedByHost =
    "FATAL ERROR: Remote side unexpectedly closed network connection\r\n";
const std::string kTimedOut = "FATAL ERROR: Network error: Connection timed out\r\n";

// The log's lines that start with `prefix`.
std::vector<std::string> Lines(const Log& log, const std::string& prefix) {
  std::vector<std::string> found;
  for (const std::string& line : log) {
    if (line.rfind(prefix, 0) == 0) found.push_back(line);
  }
  return found;
}

// A window whose Connect's tunnel is up, its page opened, and the log forgotten.
struct UpRig : FormRig {
  UpRig() {
    Connected("10.0.0.7", "pi", "pw");
    Report(launcher, State::kUp);
    // The trial of its link check: the host refused the forward, as a host with nothing on
    // that port does.
    Checked(true);
    log.clear();
  }

  // The clock moves on by `step`, with the window's timer ticking once a second on the way.
  void Wait(std::chrono::milliseconds step) {
    for (auto left = step; left > 0ms; left -= 1000ms) {
      env.now += std::min<std::chrono::milliseconds>(left, 1000ms);
      form.TimerTick();
    }
  }

  void Verdict(State state, const std::string& output = "") {
    const auto report = launcher.settled;
    report(TunnelOutcome{state, 1, output});
  }

  void Checked(bool alive, const std::string& output = "") {
    const CheckReport check = launcher.checked;
    check(alive ? LinkCheck::kAlive : LinkCheck::kDead, TunnelOutcome{State::kClosed, 0, output});
  }

  void CheckForwardFailed() {
    const CheckReport check = launcher.checked;
    check(LinkCheck::kForwardFailed, {});
  }
};

TEST(FormReconnect, ALinkThatGoesDownIsStartedAgainQuietlyWithTheConnectsValues) {
  struct Case {
    const char* name;
    void (*down)(UpRig&);
    bool ended;  // the dead link's plink still ran and had to be ended first
  } cases[] = {
      {"the host ended the session", [](UpRig& rig) { rig.Verdict(State::kClosed, kClosedByHost); },
       false},
      {"a check found no answer",
       [](UpRig& rig) {
         rig.Wait(15s);
         ASSERT_THAT(Lines(rig.log, "check"), ElementsAre("check"));
         rig.Checked(false);
         Gone(rig.launcher);
       },
       true},
  };
  for (const Case& c : cases) {
    UpRig rig;
    // Fields changed since Connect do not count, the password's included.
    rig.Type("10.0.0.99", "root", "new pw");
    c.down(rig);

    EXPECT_EQ(Lines(rig.log, "terminate"),
              c.ended ? std::vector<std::string>{kEnd} : std::vector<std::string>{})
        << c.name;
    ASSERT_EQ(Lines(rig.log, "start"), std::vector<std::string>{kStart}) << c.name;
    ASSERT_EQ(rig.launcher.tunnels.size(), 2u) << c.name;
    const TunnelRequest& again = rig.launcher.tunnels.back();
    EXPECT_THAT(again.destination, ElementsAre("-P", "22", "-l", "pi", "10.0.0.7")) << c.name;
    EXPECT_EQ(again.password.view(), "pw") << c.name;
    EXPECT_EQ(ForwardOf(again), "9999:192.168.42.2:80") << c.name;
    EXPECT_EQ(again.check_port, 50123) << c.name;
    // Its login is known to work: one that hangs meets a network still gone, and is cut sooner
    // than a Connect's.
    EXPECT_EQ(again.timeout, 10s) << c.name;
    EXPECT_EQ(rig.launcher.tunnels.front().timeout, 30s) << c.name;
    EXPECT_FALSE(rig.view.busy) << c.name << ": a restart shows the busy cursor";

    // Back up: the tab that is open works again; no second one, no box.
    rig.Verdict(State::kUp);
    EXPECT_THAT(Lines(rig.log, "open"), IsEmpty()) << c.name;
    EXPECT_THAT(rig.view.problems, IsEmpty()) << c.name;
    EXPECT_FALSE(rig.view.busy) << c.name;
    EXPECT_TRUE(rig.form.TunnelStarted()) << c.name;

    // And it is watched as the first one was.
    rig.log.clear();
    rig.Wait(15s);
    EXPECT_THAT(Lines(rig.log, "check"), ElementsAre("check")) << c.name;
  }
}

TEST(FormReconnect, WhatRetryingCannotMendStopsAtOnceWithTodaysMessage) {
  struct Case {
    const char* name;
    State state;
    std::string output;
  } cases[] = {
      {"password refused", State::kExited,
       "Using username \"pi\".\nConfigured password was not accepted\n"},
      {"key refused", State::kExited,
       "Server refused our key\r\nFATAL ERROR: No supported authentication methods available "
       "(server sent: publickey)\r\n"},
      {"host key not pinned", State::kExited,
       "FATAL ERROR: Host key not in manually configured list\r\n"},
  };
  for (const Case& c : cases) {
    UpRig rig;
    rig.Verdict(State::kClosed, kClosedByHost);
    ASSERT_EQ(rig.launcher.tunnels.size(), 2u) << c.name;
    rig.Verdict(c.state, c.output);
    ASSERT_EQ(rig.view.problems.size(), 1u) << c.name;
    EXPECT_EQ(rig.view.problems[0], DescribeTunnelFailure(TunnelOutcome{c.state, 1, c.output},
                                                          ParseTarget({}), Login{}, kIni))
        << c.name;
    EXPECT_FALSE(rig.form.TunnelStarted()) << c.name;
    // No further login, however long the window stays.
    rig.Wait(3min);
    EXPECT_EQ(rig.launcher.tunnels.size(), 2u) << c.name;
    EXPECT_EQ(rig.view.problems.size(), 1u) << c.name;
  }
}

TEST(FormReconnect, ARestartTypesWhatTheConnectTypedAndNothingElse) {
  struct Case {
    const char* name;
    std::string at_connect, later;
    std::string password;  // what the restart hands to plink
  } cases[] = {
      {"the field emptied", "pw", "", "pw"},
      {"another host's password typed", "pw", "other host's pw", "pw"},
      {"nothing typed at Connect (Pageant, a key without passphrase), text typed later", "",
       "typed later", ""},
  };
  for (const Case& c : cases) {
    FormRig rig;
    rig.Connected("10.0.0.7", "pi", c.at_connect);
    Report(rig.launcher, State::kUp);
    rig.Type("10.0.0.8", "root", c.later);
    const auto report = rig.launcher.settled;
    report(TunnelOutcome{State::kClosed, 1, kClosedByHost});
    ASSERT_EQ(rig.launcher.tunnels.size(), 2u) << c.name;
    EXPECT_EQ(rig.launcher.tunnels.back().password.view(), c.password) << c.name;
    EXPECT_THAT(rig.launcher.tunnels.back().destination,
                ElementsAre("-P", "22", "-l", "pi", "10.0.0.7"))
        << c.name;
    EXPECT_THAT(rig.view.problems, IsEmpty()) << c.name;
  }
}

TEST(FormReconnect, ALinkDownForTwoMinutesGivesUpWithNothingLeft) {
  UpRig rig;
  rig.Verdict(State::kClosed, kClosedByHost);
  std::vector<std::chrono::milliseconds> tries{rig.env.now};
  // Every try times out at once; the window's timer starts the next.
  while (rig.view.problems.empty() && rig.env.now - tries.front() < 5min) {
    if (rig.launcher.tunnels.size() > tries.size()) tries.push_back(rig.env.now);
    if (rig.launcher.tunnel_alive) rig.Verdict(State::kTimedOut, kTimedOut);
    Gone(rig.launcher);
    rig.Wait(1s);
  }
  ASSERT_EQ(rig.view.problems.size(), 1u);
  EXPECT_THAT(rig.view.problems[0], HasSubstr("tried for 2 minutes to open it again"));
  EXPECT_GE(rig.env.now - tries.front(), 2min);
  EXPECT_LE(rig.env.now - tries.front(), 2min + 2s);
  for (std::size_t i = 1; i < tries.size(); ++i) {
    EXPECT_LE(tries[i] - tries[i - 1], 11s) << "try " << i;
  }
  EXPECT_GE(tries.size(), 12u);
  EXPECT_FALSE(rig.form.TunnelStarted());
  EXPECT_FALSE(rig.launcher.tunnel_alive) << "a plink is left running";
  EXPECT_FALSE(rig.view.busy);
  EXPECT_THAT(Lines(rig.log, "open"), IsEmpty());

  // Connect starts afresh, as it always did.
  const std::size_t before = rig.launcher.tunnels.size();
  rig.form.bConnectClick();
  EXPECT_EQ(rig.launcher.tunnels.size(), before + 1);
  EXPECT_TRUE(rig.view.busy);
}

TEST(FormReconnect, TheLocalPortStillHeldDuringARestartIsOneMoreTryWithoutABox) {
  UpRig rig;
  rig.launcher.ports_in_use.insert(9999);
  rig.Verdict(State::kClosed, kClosedByHost);
  rig.Wait(5s);
  EXPECT_EQ(rig.launcher.tunnels.size(), 1u);
  EXPECT_THAT(rig.view.problems, IsEmpty());
  rig.launcher.ports_in_use.clear();
  rig.Wait(10s);
  EXPECT_EQ(rig.launcher.tunnels.size(), 2u);
  EXPECT_THAT(rig.view.problems, IsEmpty());
}

TEST(FormReconnect, AnotherProgramListeningOnThePortDuringARestoreStopsIt) {
  const std::string message = PortListenedMessage(9999);
  struct Case {
    const char* name;
    bool old_ended;    // the old plink ended, rather than outlasting the wait for it
    bool after_login;  // the listener came only once the new plink had logged in
    bool stops;
  } cases[] = {
      {"listening once the old plink has ended", true, false, true},
      {"the old plink outlasted its wait: it may be its own listener", false, false, false},
      {"plink logged in and could not listen: a listener there", true, true, true},
  };
  for (const Case& c : cases) {
    UpRig rig;
    rig.Wait(15s);
    rig.Checked(false);  // the old plink is ended
    if (!c.after_login) rig.launcher.listeners.insert(9999);
    Gone(rig.launcher, c.old_ended);
    if (c.after_login) {
      ASSERT_EQ(rig.launcher.tunnels.size(), 2u) << c.name;
      rig.launcher.listeners.insert(9999);
      rig.Verdict(State::kPortTaken);
    }
    if (c.stops) {
      EXPECT_THAT(rig.view.problems, ElementsAre(message)) << c.name;
      EXPECT_FALSE(rig.launcher.tunnel_alive) << c.name << ": a plink is left running";
      const std::size_t tries = rig.launcher.tunnels.size();
      rig.Wait(1min);
      EXPECT_EQ(rig.launcher.tunnels.size(), tries) << c.name << ": tried again";
    } else {
      EXPECT_THAT(rig.view.problems, IsEmpty()) << c.name;
      rig.launcher.listeners.clear();
      rig.Wait(2s);
      EXPECT_EQ(rig.launcher.tunnels.size(), 2u) << c.name << ": no next try";
    }
  }
}

TEST(FormReconnect, ACheckForwardThatCannotListenRestartsOnceWithAnotherPort) {
  UpRig rig;
  rig.launcher.free_port = 50200;
  rig.CheckForwardFailed();
  Gone(rig.launcher);
  ASSERT_EQ(rig.launcher.tunnels.size(), 2u);
  EXPECT_EQ(rig.launcher.tunnels.back().check_port, 50200);
  EXPECT_EQ(rig.launcher.tunnels.back().password.view(), "pw");
  rig.Verdict(State::kUp);
  // Twice: that tunnel runs on, and is taken for alive while it runs.
  rig.CheckForwardFailed();
  EXPECT_EQ(rig.launcher.tunnels.size(), 2u);
  rig.log.clear();
  rig.Wait(16s);
  EXPECT_THAT(Lines(rig.log, "check"), IsEmpty()) << "checked through a port plink did not hold";
  EXPECT_THAT(rig.view.problems, IsEmpty());
  // Its later starts carry no check forward.
  rig.Verdict(State::kClosed, kClosedByHost);
  ASSERT_EQ(rig.launcher.tunnels.size(), 3u);
  EXPECT_EQ(rig.launcher.tunnels.back().check_port, 0);
}

TEST(FormReconnect, EachRestartChecksTheKeyFilesPlaceAgain) {
  FormRig rig;
  rig.disk.files[kIni] = "[raspi]\r\nkeyfile=C:\\keys\\pi.ppk\r\n";
  rig.disk.files["C:\\keys\\pi.ppk"] = "PuTTY-User-Key-File-3: ssh-ed25519\r\nEncryption: none\r\n";
  rig.Connected("10.0.0.7", "pi", "");
  Report(rig.launcher, State::kUp);
  // The key's folder becomes a junction, which may lead to a share.
  rig.disk.links.insert("C:\\keys");
  const auto report = rig.launcher.settled;
  report(TunnelOutcome{State::kClosed, 1, kClosedByHost});
  EXPECT_EQ(rig.launcher.tunnels.size(), 1u) << "restarted through the link";
  EXPECT_THAT(rig.view.problems, ElementsAre(KeyFileThroughLinkMessage("C:\\keys\\pi.ppk")));
  rig.env.now += 1min;
  rig.form.TimerTick();
  EXPECT_EQ(rig.launcher.tunnels.size(), 1u);
}

TEST(FormReconnect, ATunnelWhoseTrialCheckTheHostDidNotRefuseIsNotCheckedAgain) {
  for (const LinkCheck trial : {LinkCheck::kServed, LinkCheck::kDead}) {
    FormRig rig;
    rig.Connected("10.0.0.7", "pi", "pw");
    Report(rig.launcher, State::kUp);
    ASSERT_THAT(Lines(rig.log, "check"), ElementsAre("check")) << "no trial";
    const CheckReport check = rig.launcher.checked;
    check(trial, TunnelOutcome{State::kClosed, 0, ""});
    rig.log.clear();
    for (int i = 0; i < 40; ++i) {
      rig.env.now += 1s;
      rig.form.TimerTick();
    }
    rig.form.PowerResumed();
    EXPECT_THAT(Lines(rig.log, "check"), IsEmpty());
    EXPECT_EQ(rig.launcher.tunnels.size(), 1u) << "restarted for a trial";
    // Connect with the same values opens the page of the tunnel that runs.
    rig.form.bConnectClick();
    EXPECT_THAT(Lines(rig.log, "open"), ElementsAre("open http://127.0.0.1:9999"));
  }
}

TEST(FormReconnect, WakingFromSleepChecksTheLinkAtOnce) {
  UpRig rig;
  rig.Wait(3s);
  EXPECT_THAT(Lines(rig.log, "check"), IsEmpty());
  rig.form.PowerResumed();
  EXPECT_THAT(Lines(rig.log, "check"), ElementsAre("check"));
  rig.Checked(false);
  Gone(rig.launcher);
  EXPECT_EQ(rig.launcher.tunnels.size(), 2u) << "a dead link is replaced at once";
}

TEST(FormReconnect, ConnectWithTheSameValuesWhileUpOpensThePageWithoutANewLogin) {
  struct Case {
    const char* name;
    std::chrono::milliseconds since_answer;
    const char* user;
    std::optional<bool> check_alive;  // the check the Connect asked for, if any
    std::vector<std::string> log;
    bool busy;
  } cases[] = {
      {"answered just now", 10s, "pi", std::nullopt, {"open http://127.0.0.1:9999"}, false},
      {"a fresh check answers", 14s, "pi", true, {"check", "open http://127.0.0.1:9999"}, false},
      {"a fresh check finds it dead", 14s, "pi", false, {"check", kEnd}, true},
      {"another user name", 2s, "admin", std::nullopt, {kEnd}, true},
  };
  for (const Case& c : cases) {
    UpRig rig;
    // The timer is late: the check falls due only with the Connect.
    rig.env.now += c.since_answer;
    if (c.since_answer > 10s) rig.env.now += 2s;
    rig.Type("10.0.0.7", c.user, "pw");
    rig.form.bConnectClick();
    if (c.check_alive) rig.Checked(*c.check_alive);
    std::vector<std::string> seen;
    for (const std::string& line : rig.log) {
      if (line.rfind("write ", 0) != 0) seen.push_back(line);
    }
    EXPECT_EQ(seen, c.log) << c.name;
    EXPECT_EQ(rig.view.busy, c.busy) << c.name;
    EXPECT_TRUE(rig.form.Data().PW.empty()) << c.name;
    // A new tunnel starts once the old has gone, with the Connect's login.
    Gone(rig.launcher);
    EXPECT_EQ(rig.launcher.tunnels.size(), c.busy ? 2u : 1u) << c.name;
    if (c.busy) {
      EXPECT_EQ(rig.launcher.tunnels.back().destination.back(), "10.0.0.7") << c.name;
    }
  }
}

TEST(FormReconnect, AStartAfterAWaitingCheckGoesWhereTheTunnelWentNotWhereRegisterHostRead) {
  UpRig rig;
  rig.env.now += 20s;  // the last answer is stale: Connect asks for a check first
  rig.Type("10.0.0.7", "pi", "pw");
  rig.form.bConnectClick();
  ASSERT_THAT(Lines(rig.log, "check"), ElementsAre("check"));
  // Meanwhile the user registers another host.
  rig.Type("10.0.0.99", "root", "root pw");
  rig.form.bTrustClick();
  rig.Checked(false);
  Gone(rig.launcher);
  ASSERT_EQ(rig.launcher.tunnels.size(), 2u);
  EXPECT_THAT(rig.launcher.tunnels.back().destination,
              ElementsAre("-P", "22", "-l", "pi", "10.0.0.7"));
  EXPECT_EQ(rig.launcher.tunnels.back().password.view(), "pw");
  // And a Connect for the registered host is no longer taken for the running tunnel.
  Report(rig.launcher, State::kUp);
  rig.log.clear();
  rig.form.bConnectClick();
  EXPECT_THAT(Lines(rig.log, "open"), IsEmpty());
  EXPECT_THAT(Lines(rig.log, "terminate"), ElementsAre(kEnd));
}

TEST(FormReconnect, ClosingEndsARestartWithNothingLeftToStart) {
  struct Case {
    const char* name;
    void (*down)(UpRig&);
  } cases[] = {
      {"the old plink is still going",
       [](UpRig& rig) {
         rig.Wait(15s);
         rig.Checked(false);
       }},
      {"a try failed and the next waits",
       [](UpRig& rig) {
         rig.Verdict(State::kClosed, kClosedByHost);
         rig.Verdict(State::kTimedOut, kTimedOut);
       }},
      {"a try is under way", [](UpRig& rig) { rig.Verdict(State::kClosed, kClosedByHost); }},
  };
  for (const Case& c : cases) {
    UpRig rig;
    c.down(rig);
    const std::size_t started = rig.launcher.tunnels.size();
    rig.form.FormClose();
    Gone(rig.launcher);
    rig.Wait(1min);
    EXPECT_EQ(rig.launcher.tunnels.size(), started) << c.name;
    EXPECT_FALSE(rig.launcher.tunnel_alive) << c.name;
    EXPECT_FALSE(rig.form.TunnelStarted()) << c.name;
    EXPECT_THAT(rig.view.problems, IsEmpty()) << c.name;
  }
}

}  // namespace
}  // namespace kestrune::testing
