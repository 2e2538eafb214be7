// Random, seeded sequences of what a user, the timer and the network do to the window, held to
// what must always be true of its tunnels; a failure prints its seed and a shortened sequence.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "app/form_rig.h"

namespace kestrune::testing {
namespace {

using namespace std::chrono_literals;
using State = TunnelOutcome::State;
using ms = std::chrono::milliseconds;

enum class Kind {
  kType,            // new text in the fields, no button
  kConnect,         // Connect with what the fields hold
  kRegisterHost,    // Register Host with what the fields hold
  kVerdict,         // the latest tunnel's report
  kCheck,           // the latest tunnel's link check answers
  kForwardFailed,   // the latest tunnel could not listen on the check's port
  kGone,            // every ended tunnel has gone, or outlasted its wait
  kTick,            // a second passes
  kLongWait,        // 15 seconds pass, ticking
  kResume,          // the computer woke
  kSettingsLocked,  // the settings file can or cannot be read from now on
  kClose,
};

struct Event {
  Kind kind;
  int a = 0;  // which values, which verdict, alive or not, ended or not, locked or not
  int b = 0;
  int c = 0;
};

const char* const kHosts[] = {"10.0.0.7", "10.0.0.8"};
const char* const kUsers[] = {"pi", "root"};
const char* const kPasswords[] = {"", "pw-a", "pw-b"};
const State kVerdicts[] = {State::kUp,        State::kUp,        State::kNasUnreachable,
                           State::kClosed,    State::kExited,    State::kTimedOut,
                           State::kPortTaken, State::kRedirected};

std::string Describe(const Event& e) {
  switch (e.kind) {
    case Kind::kType:
      return std::string("type ") + kHosts[e.a] + " " + kUsers[e.b] + " '" + kPasswords[e.c] + "'";
    case Kind::kConnect:
      return "Connect";
    case Kind::kRegisterHost:
      return "Register Host";
    case Kind::kVerdict: {
      const char* const names[] = {"up",         "exited",          "timed out",
                                   "port taken", "NAS unreachable", "redirected",
                                   "closed",     "input unread"};
      return std::string("verdict ") + names[static_cast<int>(kVerdicts[e.a])] +
             (e.b ? " (refused login)" : "") + " (a closed one, if the first was up)";
    }
    case Kind::kCheck: {
      const char* const found[] = {"check dead", "check alive", "check served"};
      return found[e.a];
    }
    case Kind::kForwardFailed:
      return "check forward failed";
    case Kind::kGone:
      return e.a ? "gone" : "outlasted its wait";
    case Kind::kTick:
      return "1 s";
    case Kind::kLongWait:
      return "15 s";
    case Kind::kResume:
      return "resume";
    case Kind::kSettingsLocked:
      return e.a ? "settings locked" : "settings readable";
    case Kind::kClose:
      return "close";
  }
  return "?";
}

std::vector<Event> Draw(std::uint32_t seed, int length) {
  std::mt19937 random(seed);
  const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  std::vector<Event> events;
  for (int i = 0; i < length; ++i) {
    const int roll = pick(100);
    Event e{Kind::kTick};
    if (roll < 10) {
      e = {Kind::kType, pick(2), pick(2), pick(3)};
    } else if (roll < 22) {
      e = {Kind::kConnect};
    } else if (roll < 25) {
      e = {Kind::kRegisterHost};
    } else if (roll < 42) {
      e = {Kind::kVerdict, pick(8), pick(4) == 0};
    } else if (roll < 50) {
      e = {Kind::kCheck, pick(3)};
    } else if (roll < 53) {
      e = {Kind::kForwardFailed};
    } else if (roll < 63) {
      e = {Kind::kGone, pick(4) != 0};
    } else if (roll < 83) {
      e = {Kind::kTick};
    } else if (roll < 93) {
      e = {Kind::kLongWait};
    } else if (roll < 96) {
      e = {Kind::kResume};
    } else if (roll < 99) {
      e = {Kind::kSettingsLocked, pick(3) == 0};
    } else {
      e = {Kind::kClose};
    }
    events.push_back(e);
  }
  return events;
}

// Plays `events` against a window between fakes; returns what broke first, or nullopt.
// With `locked_at_show`, the settings file cannot be read as the window opens.
std::optional<std::string> Play(const std::vector<Event>& events, bool locked_at_show) {
  FormRig rig;
  rig.disk.files[kIni] = "[raspi]\r\nip=10.0.0.7\r\nusername=pi\r\n";
  bool locked = locked_at_show;
  if (locked) rig.disk.unreadable.insert(kIni);
  rig.form.FormShow();
  // Until it was read once, a Connect reads it again, and starts nothing while it cannot.
  bool settings_read = !locked;
  rig.Type(kHosts[0], kUsers[0], kPasswords[1]);

  bool closed = false;
  // The latest Connect that reached the tunnel's logic: its values and what it typed.
  std::optional<std::pair<std::string, std::string>> connect_values;
  std::string connect_typed;
  // The latest start that was a Connect's (not a restart): what every restart must repeat.
  std::optional<std::vector<std::string>> plan_destination;
  std::string plan_password;
  // Reports the latest tunnel gave: a verdict, then at most one end.
  int reports = 0;
  bool latest_up = false;
  // Down since: the first restart after the tunnel was last up, woke, or was asked for.
  bool down = false;
  ms down_since{0};
  bool stopped = false;  // a box said the tunnel is gone: nothing starts before a Connect
  int opens_since_connect = 0;
  std::size_t checks_asked = 0, checks_answered = 0;

  for (std::size_t step = 0; step < events.size(); ++step) {
    const Event& e = events[step];
    const std::size_t tunnels_before = rig.launcher.tunnels.size();
    const std::size_t problems_before = rig.view.problems.size();
    const std::size_t log_before = rig.log.size();
    const bool running = *rig.launcher.latest_running;
    bool is_connect = false;
    // Once closed, the window is gone: only what was already under way can still come.
    const bool by_user = e.kind == Kind::kType || e.kind == Kind::kConnect ||
                         e.kind == Kind::kRegisterHost || e.kind == Kind::kClose;
    if (closed && by_user) continue;
    switch (e.kind) {
      case Kind::kType:
        rig.Type(kHosts[e.a], kUsers[e.b], kPasswords[e.c]);
        break;
      case Kind::kConnect:
        is_connect = true;
        settings_read = settings_read || !locked;
        if (settings_read) {
          connect_values = {rig.view.texts[Edit::kIP], rig.view.texts[Edit::kUser]};
          connect_typed = rig.view.texts[Edit::kPassword];
        }
        opens_since_connect = 0;
        stopped = false;
        rig.form.bConnectClick();
        break;
      case Kind::kRegisterHost:
        settings_read = settings_read || !locked;
        rig.form.bTrustClick();
        break;
      case Kind::kVerdict: {
        // Only a tunnel still running reports: a verdict, then, once it was up, its end.
        if (!running || reports >= 2 || (reports == 1 && !latest_up)) break;
        TunnelOutcome outcome;
        outcome.state = reports == 1 ? State::kClosed : kVerdicts[e.a];
        outcome.exit_code = 1;
        outcome.output = e.b ? "Using username \"pi\".\nConfigured password was not accepted\n"
                             : "FATAL ERROR: Remote side unexpectedly closed network connection\n";
        if (outcome.state == State::kRedirected) outcome.location = "http://127.0.0.1:5000/x";
        ++reports;
        latest_up = outcome.state == State::kUp || outcome.state == State::kNasUnreachable ||
                    outcome.state == State::kRedirected;
        const bool restore = rig.launcher.tunnels.back().restore;
        const auto report = rig.launcher.settled;
        report(outcome);
        if (latest_up && restore && rig.log.size() > log_before) {
          for (std::size_t i = log_before; i < rig.log.size(); ++i) {
            if (rig.log[i].rfind("open ", 0) == 0) return "a restart opened the browser";
          }
        }
        if (latest_up) down = false;
        break;
      }
      case Kind::kCheck: {
        if (!running || checks_answered >= checks_asked) break;
        ++checks_answered;
        const CheckReport check = rig.launcher.checked;
        const LinkCheck found[] = {LinkCheck::kDead, LinkCheck::kAlive, LinkCheck::kServed};
        check(found[e.a], TunnelOutcome{State::kClosed, 0, ""});
        break;
      }
      case Kind::kForwardFailed: {
        if (!running) break;
        const CheckReport check = rig.launcher.checked;
        check(LinkCheck::kForwardFailed, {});
        break;
      }
      case Kind::kGone:
        Gone(rig.launcher, e.a != 0);
        break;
      case Kind::kTick:
        rig.env.now += 1s;
        rig.form.TimerTick();
        break;
      case Kind::kLongWait:
        for (int i = 0; i < 15; ++i) {
          rig.env.now += 1s;
          rig.form.TimerTick();
        }
        break;
      case Kind::kResume:
        down = false;
        rig.form.PowerResumed();
        break;
      case Kind::kSettingsLocked:
        locked = e.a != 0;
        if (locked) {
          rig.disk.unreadable.insert(kIni);
        } else {
          rig.disk.unreadable.erase(kIni);
        }
        break;
      case Kind::kClose:
        rig.form.FormClose();
        closed = true;
        break;
    }

    for (std::size_t i = log_before; i < rig.log.size(); ++i) {
      if (rig.log[i] == "check") ++checks_asked;
      if (rig.log[i].rfind("open ", 0) == 0 && ++opens_since_connect > 1) {
        return "the browser opened twice for one Connect";
      }
    }
    if (checks_asked > checks_answered + 1) checks_answered = checks_asked - 1;

    if (rig.launcher.live_tunnels > 1) return "more than one tunnel runs";
    for (std::size_t i = tunnels_before; i < rig.launcher.tunnels.size(); ++i) {
      const TunnelRequest& started = rig.launcher.tunnels[i];
      if (closed) return "a tunnel started after close";
      if (stopped && !is_connect) return "a tunnel started after a stop, without a Connect";
      if (started.restore) {
        if (!plan_destination || started.destination != *plan_destination) {
          return "a restart went elsewhere than its Connect's tunnel";
        }
        if (started.password.view() != plan_password) {
          return "a restart typed another secret than its Connect's";
        }
        if (!down) {
          down = true;
          down_since = rig.env.now;
        }
        if (rig.env.now - down_since > 120s) return "tries went on past 2 minutes";
      } else {
        if (!connect_values) return "a start without a Connect";
        const std::vector<std::string> wanted = {"-P", "22", "-l", connect_values->second,
                                                 connect_values->first};
        if (started.destination != wanted) return "a start went elsewhere than its Connect said";
        if (started.password.view() != connect_typed &&
            (!plan_destination || started.password.view() != plan_password)) {
          return "a start typed a secret no Connect of its tunnel typed";
        }
        plan_destination = started.destination;
        plan_password = std::string(started.password.view());
        down = false;
      }
      reports = 0;
      latest_up = false;
      checks_asked = checks_answered = 0;
    }
    if (rig.view.problems.size() > problems_before && rig.launcher.live_tunnels == 0 &&
        rig.launcher.tunnels.size() == tunnels_before) {
      stopped = true;
    }
    if (closed) {
      if (rig.launcher.live_tunnels != 0) return "a tunnel runs after close";
      if (e.kind != Kind::kClose && rig.log.size() > log_before) {
        return "something happened after close: " + rig.log[log_before];
      }
      if (e.kind != Kind::kClose && rig.view.problems.size() > problems_before) {
        return "a box after close";
      }
    }
  }
  return std::nullopt;
}

// Drops events one at a time while the sequence still breaks the same way, down to a short one.
std::vector<Event> Shorten(std::vector<Event> events, bool locked_at_show,
                           const std::string& broken) {
  for (bool shorter = true; shorter;) {
    shorter = false;
    for (std::size_t i = 0; i < events.size(); ++i) {
      std::vector<Event> without = events;
      without.erase(without.begin() + static_cast<std::ptrdiff_t>(i));
      if (Play(without, locked_at_show) == broken) {
        events = std::move(without);
        shorter = true;
        --i;
      }
    }
  }
  return events;
}

TEST(FormProperty, RandomSequencesKeepOneTunnelToWhatItsConnectSaid) {
  // KESTRUNE_PROPERTY_SEED replays one sequence; KESTRUNE_PROPERTY_RUNS sets how many are drawn.
  const char* seed_text = std::getenv("KESTRUNE_PROPERTY_SEED");
  const char* runs_text = std::getenv("KESTRUNE_PROPERTY_RUNS");
  const std::uint32_t first = seed_text ? static_cast<std::uint32_t>(std::atol(seed_text)) : 1;
  const int runs = seed_text ? 1 : (runs_text ? std::atoi(runs_text) : 2000);
  for (int run = 0; run < runs; ++run) {
    const std::uint32_t seed = first + static_cast<std::uint32_t>(run);
    const std::vector<Event> events = Draw(seed, 80);
    const bool locked_at_show = seed % 5 == 0;
    const std::optional<std::string> broken = Play(events, locked_at_show);
    if (!broken) continue;
    std::string shown = locked_at_show ? "\n  (the settings file locked at show)" : "";
    for (const Event& e : Shorten(events, locked_at_show, *broken)) shown += "\n  " + Describe(e);
    FAIL() << *broken << " (seed " << seed << "; shortened:" << shown << ")";
    return;
  }
}

}  // namespace
}  // namespace kestrune::testing
