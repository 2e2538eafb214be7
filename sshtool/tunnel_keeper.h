// What keeps a tunnel up across plink's runs: link checks, restarts, and when to give up.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "sshtool/keep_limits.h"
#include "sshtool/launch.h"

namespace kestrune {

// What a Connect took from the fields that says whether a running tunnel is still the one
// wanted. The password is not among them: every start reads it afresh.
struct TunnelValues {
  std::string address;
  std::string user;
  bool operator==(const TunnelValues&) const = default;
};

// How the window judges and words a tunnel's end: RetryCanMend, DescribeTunnelFailure and
// DescribeTunnelGivenUp with the login, target and settings file of the latest Connect.
struct TunnelJudge {
  std::function<bool(const TunnelOutcome&)> can_mend;
  std::function<std::string(const TunnelOutcome&)> failure;
  std::function<std::string(const TunnelOutcome&, long long minutes)> given_up;
};

// Something the window has to do for the keeper, in the order given.
struct KeeperAction {
  enum class Kind {
    // Start the tunnel with the latest Connect's values (a kEndTunnel comes first where one may
    // be held). A `reconnect` reads the password field afresh, opens no browser, and takes a local
    // port in use for one more failed try (TunnelVerdict kPortTaken) instead of another program's.
    kStartTunnel,
    kEndTunnel,    // end the tunnel held, and start none
    kStartCheck,   // check the link (TunnelMachine::OnCheckNow), then tell CheckResult
    kOpenBrowser,  // at the NAS's page through the tunnel
    kShowMessage,  // `text`
    kSetBusy,      // the busy cursor on or off: `on`
  };
  Kind kind;
  bool reconnect = false;
  bool on = false;
  std::string text = {};
};
using KeeperActions = std::vector<KeeperAction>;

// Each event takes the time `now` from the caller, so every limit can be tested without waiting.
class TunnelKeeper {
 public:
  enum class Phase {
    kIdle,      // no tunnel wanted: before Connect, after a stop
    kStarting,  // a Connect's tunnel is on its way; its failure stops with a message
    kUp,        // the tunnel is up; its link is checked
    kRetrying,  // the link is down and a try to start the tunnel again runs
    kWaiting,   // the link is down and the next try waits for its time
    kClosed,    // the window is going: nothing more
  };

  TunnelKeeper(KeepLimits limits, TunnelJudge judge);

  Phase phase() const { return phase_; }
  const KeepLimits& limits() const { return limits_; }

  KeeperActions Connect(std::chrono::milliseconds now, const TunnelValues& values);
  // The tunnel's verdict (TunnelMachine's kReport): up, or why it failed or ended.
  KeeperActions TunnelVerdict(std::chrono::milliseconds now, const TunnelOutcome& outcome);
  // A link check's result (TunnelMachine's kCheckResult).
  KeeperActions CheckResult(std::chrono::milliseconds now, bool alive,
                            const TunnelOutcome& dead = {});
  // A reconnect found the password field empty, and the login used a password.
  KeeperActions PasswordGone();
  // The window could not start the tunnel and has said why itself.
  KeeperActions StartRefused();
  // The computer woke from sleep.
  KeeperActions Resume(std::chrono::milliseconds now);
  KeeperActions Time(std::chrono::milliseconds now);
  KeeperActions Close();

 private:
  bool Holds() const;
  KeeperActions Start(const TunnelValues& values);
  KeeperActions GoDown(std::chrono::milliseconds now, const TunnelOutcome& outcome);
  KeeperActions TryFailed(std::chrono::milliseconds now, const TunnelOutcome& outcome);
  KeeperActions GiveUp();
  KeeperActions Stop(std::string message);
  void Alive(std::chrono::milliseconds now);

  KeepLimits limits_;
  TunnelJudge judge_;
  Phase phase_ = Phase::kIdle;
  TunnelValues values_;
  // While up: when the link last answered, whether a check runs, and when the next one is due.
  std::chrono::milliseconds answered_at_{0};
  std::chrono::milliseconds next_check_{0};
  bool checking_ = false;
  bool browser_wanted_ = false;  // a Connect waits for the running check to open the browser
  // While down: since when, the tries that failed, when the next one is due, and the latest
  // reason, which the message names.
  std::chrono::milliseconds down_since_{0};
  int failed_tries_ = 0;
  std::chrono::milliseconds retry_at_{0};
  std::chrono::milliseconds try_started_{0};
  TunnelOutcome last_failure_;
};

}  // namespace kestrune
