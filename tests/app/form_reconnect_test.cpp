// The tunnel that lasts, as the window carries it out: quiet restarts, the stops, sleep, Connect
// while up, and close.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "app/form_rig.h"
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
    check(alive, TunnelOutcome{State::kClosed, 0, output});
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
    // Fields changed since Connect do not count, except the password, which is read afresh.
    rig.Type("10.0.0.99", "root", "new pw");
    c.down(rig);

    EXPECT_EQ(Lines(rig.log, "terminate"),
              c.ended ? std::vector<std::string>{kEnd} : std::vector<std::string>{})
        << c.name;
    ASSERT_EQ(Lines(rig.log, "start"), std::vector<std::string>{kStart}) << c.name;
    ASSERT_EQ(rig.launcher.tunnels.size(), 2u) << c.name;
    const TunnelRequest& again = rig.launcher.tunnels.back();
    EXPECT_THAT(again.destination, ElementsAre("-P", "22", "-l", "pi", "10.0.0.7")) << c.name;
    EXPECT_EQ(again.password.view(), "new pw") << c.name;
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

TEST(FormReconnect, AnEmptiedPasswordFieldStopsTheRetriesWithTheClosedTunnelMessage) {
  UpRig rig;
  rig.view.texts[Edit::kPassword] = "";
  rig.Verdict(State::kClosed, kClosedByHost);
  EXPECT_EQ(rig.launcher.tunnels.size(), 1u) << "started without the password";
  ASSERT_EQ(rig.view.problems.size(), 1u);
  EXPECT_THAT(rig.view.problems[0], ::testing::StartsWith("The tunnel to the NAS has closed."));
  EXPECT_THAT(rig.view.problems[0], HasSubstr("Press Connect to open it again."));
  rig.Wait(1min);
  EXPECT_EQ(rig.launcher.tunnels.size(), 1u);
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
