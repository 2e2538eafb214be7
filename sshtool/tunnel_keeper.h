// What keeps a tunnel up across plink's runs: link checks, restarts, and when to give up.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "sshtool/keep_limits.h"
#include "sshtool/launch.h"
#include "sshtool/tunnel_plan.h"

namespace kestrune {

// How the window judges and words a tunnel's end for a plan: RetryCanMend,
// DescribeTunnelFailure, DescribeTunnelGivenUp and the message for another program on the local
// port during a restore.
struct TunnelJudge {
  std::function<bool(const TunnelOutcome&, const TunnelPlan&)> can_mend;
  std::function<std::string(const TunnelOutcome&, const TunnelPlan&)> failure;
  std::function<std::string(const TunnelOutcome&, const TunnelPlan&, long long minutes)> given_up;
  std::function<std::string(const TunnelPlan&)> port_listened;
};

// Something the window has to do for the keeper, in the order given.
struct KeeperAction {
  enum class Kind {
    // Start the tunnel as `start` says (a kEndTunnel comes first where one may be held).
    kStartTunnel,
    kEndTunnel,    // end the tunnel held, and start none
    kStartCheck,   // check the link (TunnelMachine::OnCheckNow), then tell CheckResult
    kStopChecks,   // check the held tunnel's link no more: no answer from it can be trusted
    kOpenBrowser,  // at the NAS's page through the tunnel
    kShowMessage,  // `text`
    kSetBusy,      // the busy cursor on or off: `on`
  };
  Kind kind;
  bool on = false;
  std::string text = {};
  TunnelStart start = {};  // for kStartTunnel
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
  // The latest Connect's plan, with the redirects it followed: what every start of its tunnel
  // uses, and what the browser opens.
  const TunnelPlan& plan() const { return plan_; }
  // Whether the tunnel's login may still be needed: a start, a restart or a redirect may follow.
  bool Wanted() const { return phase_ != Phase::kIdle && phase_ != Phase::kClosed; }

  // A Connect with the plan its values make. The same address and user while the tunnel is up
  // keep the tunnel and its plan.
  KeeperActions Connect(std::chrono::milliseconds now, TunnelPlan plan);
  // The tunnel's verdict (TunnelMachine's kReport): up, or why it failed or ended.
  KeeperActions TunnelVerdict(std::chrono::milliseconds now, const TunnelOutcome& outcome);
  // A link check's result (TunnelMachine's kCheckResult). The first check of a Connect's tunnel,
  // made as soon as it is up, is a trial: unless the host refuses it, the port it goes to is
  // served on that host, and the tunnel runs without checks.
  KeeperActions CheckResult(std::chrono::milliseconds now, LinkCheck found,
                            const TunnelOutcome& dead = {});
  // plink logged that the link check's forward could not listen: another program may hold that
  // port, and would answer every check.
  KeeperActions CheckForwardFailed(std::chrono::milliseconds now);
  // While the tunnel is restored, another program listens on its local port: it gets what the
  // open page sends there.
  KeeperActions PortListened();
  // The window could not start the tunnel and has said why itself.
  KeeperActions StartRefused();
  // The computer woke from sleep.
  KeeperActions Resume(std::chrono::milliseconds now);
  KeeperActions Time(std::chrono::milliseconds now);
  KeeperActions Close();

 private:
  bool Holds() const;
  KeeperActions Start(TunnelPlan plan);
  KeeperAction StartTunnel(bool reconnect) const;
  KeeperActions Redirected(std::chrono::milliseconds now, const TunnelOutcome& outcome);
  // A Connect's tunnel came up: the page or why not, and the trial of its link check.
  KeeperActions CameUp(std::chrono::milliseconds now, const TunnelOutcome& verdict);
  KeeperActions GoDown(std::chrono::milliseconds now, const TunnelOutcome& outcome);
  KeeperActions TryFailed(std::chrono::milliseconds now, const TunnelOutcome& outcome);
  KeeperActions GiveUp();
  KeeperActions Stop(std::string message);
  void Alive(std::chrono::milliseconds now);

  KeepLimits limits_;
  TunnelJudge judge_;
  Phase phase_ = Phase::kIdle;
  TunnelPlan plan_;
  bool check_forward_retried_ = false;  // the plan's start was made once for the check's forward
  // While up: when the link last answered, whether a check runs, and when the next one is due.
  std::chrono::milliseconds answered_at_{0};
  std::chrono::milliseconds next_check_{0};
  bool checking_ = false;
  bool trial_ = false;  // the check under way is the trial of a Connect's tunnel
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
