// What keeps a tunnel up across plink's runs: link checks, restarts, and when to give up.
#include "sshtool/tunnel_keeper.h"

#include <algorithm>
#include <utility>

namespace kestrune {

namespace {

using Kind = KeeperAction::Kind;
using State = TunnelOutcome::State;

KeeperAction Do(Kind kind) { return {kind}; }
KeeperAction SetBusy(bool on) { return {Kind::kSetBusy, on}; }
KeeperAction ShowMessage(std::string text) { return {Kind::kShowMessage, false, std::move(text)}; }

bool IsUp(State state) {
  return state == State::kUp || state == State::kNasUnreachable || state == State::kRedirected;
}

}  // namespace

TunnelKeeper::TunnelKeeper(KeepLimits limits, TunnelJudge judge)
    : limits_(limits), judge_(std::move(judge)) {}

// A tunnel may be held while starting, up, or while a try runs.
bool TunnelKeeper::Holds() const {
  return phase_ == Phase::kStarting || phase_ == Phase::kUp || phase_ == Phase::kRetrying;
}

KeeperAction TunnelKeeper::StartTunnel(bool reconnect) const {
  KeeperAction action{Kind::kStartTunnel};
  action.start.plan = plan_;
  action.start.reconnect = reconnect;
  // A restart's login is known to work; one that hangs meets a network that is still gone.
  action.start.timeout = reconnect ? limits_.try_wait : limits_.connect_wait;
  return action;
}

KeeperActions TunnelKeeper::Start(TunnelPlan plan) {
  KeeperActions actions;
  if (Holds()) actions.push_back(Do(Kind::kEndTunnel));
  plan_ = std::move(plan);
  actions.push_back(StartTunnel(false));
  actions.push_back(SetBusy(true));
  phase_ = Phase::kStarting;
  checking_ = trial_ = false;
  browser_wanted_ = false;
  check_forward_retried_ = false;
  return actions;
}

void TunnelKeeper::Alive(std::chrono::milliseconds now) {
  answered_at_ = now;
  next_check_ = now + limits_.check_interval;
}

KeeperActions TunnelKeeper::Connect(std::chrono::milliseconds now, TunnelPlan plan) {
  if (phase_ == Phase::kClosed) return {};
  if (phase_ != Phase::kUp || !SameTunnel(plan_, plan.address, plan.user)) {
    return Start(std::move(plan));
  }
  // The same tunnel, known to be alive or not to be checked: no new login, only the page.
  if (!plan_.checked || now - answered_at_ <= limits_.check_interval) {
    return {Do(Kind::kOpenBrowser)};
  }
  browser_wanted_ = true;
  if (checking_) return {};
  checking_ = true;
  return {Do(Kind::kStartCheck)};
}

KeeperActions TunnelKeeper::TunnelVerdict(std::chrono::milliseconds now,
                                          const TunnelOutcome& outcome) {
  const bool up = IsUp(outcome.state);
  switch (phase_) {
    case Phase::kStarting:
      if (outcome.state == State::kRedirected) return Redirected(now, outcome);
      if (!up) return Stop(judge_.failure(outcome, plan_));
      return CameUp(now, outcome);
    case Phase::kRetrying:
      if (!up) return TryFailed(now, outcome);
      // Back without a word: a NAS that does not answer is no fault of the link.
      phase_ = Phase::kUp;
      Alive(now);
      return {};
    case Phase::kUp:
      if (up) return {};
      checking_ = trial_ = false;
      if (!judge_.can_mend(outcome, plan_)) return Stop(judge_.failure(outcome, plan_));
      return GoDown(now, outcome);
    case Phase::kIdle:
    case Phase::kWaiting:
    case Phase::kClosed:
      break;
  }
  return {};
}

KeeperActions TunnelKeeper::Redirected(std::chrono::milliseconds now,
                                       const TunnelOutcome& outcome) {
  // Only a Connect follows redirects; a restart goes straight to where that one ended up.
  const RedirectTrail::Hop hop = plan_.trail.Next(outcome.location, plan_.target);
  TunnelOutcome verdict = outcome;
  switch (hop.kind) {
    case Redirect::Kind::kFollow:
      // The same NAS answers on another port or scheme: the tunnel starts again to go there,
      // with what the Connect took.
      plan_.target = hop.next;
      return {Do(Kind::kEndTunnel), StartTunnel(false)};
    case Redirect::Kind::kWithinReach:
      // The browser follows it through the tunnel by itself.
      verdict.state = State::kUp;
      break;
    case Redirect::Kind::kLoop:
    case Redirect::Kind::kElsewhere:
      // As for a NAS that does not answer: the tunnel stays for another try, or until close.
      plan_.redirect_loop = hop.kind == Redirect::Kind::kLoop;
      break;
  }
  return CameUp(now, verdict);
}

KeeperActions TunnelKeeper::CameUp(std::chrono::milliseconds now, const TunnelOutcome& verdict) {
  phase_ = Phase::kUp;
  Alive(now);
  // As a Connect has always said it: the page when the NAS answered, else why not.
  KeeperActions actions = {SetBusy(false), verdict.state == State::kUp
                                               ? Do(Kind::kOpenBrowser)
                                               : ShowMessage(judge_.failure(verdict, plan_))};
  if (plan_.checked) {
    // While the link is known to work: the host must refuse the check, or it cannot be one.
    checking_ = true;
    trial_ = true;
    actions.push_back(Do(Kind::kStartCheck));
  }
  return actions;
}

KeeperActions TunnelKeeper::GoDown(std::chrono::milliseconds now, const TunnelOutcome& outcome) {
  // A dead link's plink may still run, holding the port.
  KeeperActions actions = {Do(Kind::kEndTunnel), StartTunnel(true)};
  phase_ = Phase::kRetrying;
  checking_ = trial_ = false;
  down_since_ = now;
  try_started_ = now;
  failed_tries_ = 0;
  last_failure_ = outcome;
  browser_wanted_ = false;
  return actions;
}

KeeperActions TunnelKeeper::TryFailed(std::chrono::milliseconds now, const TunnelOutcome& outcome) {
  // The port is the tunnel's own: a listener that lingers from the run before, or one that a
  // program holds for a moment, does not make it another program's for good.
  if (outcome.state != State::kPortTaken && !judge_.can_mend(outcome, plan_)) {
    return Stop(judge_.failure(outcome, plan_));
  }
  last_failure_ = outcome;
  ++failed_tries_;
  if (now - down_since_ >= limits_.give_up) return GiveUp();
  auto wait = limits_.first_retry_wait;
  for (int i = 1; i < failed_tries_ && wait < limits_.max_retry_wait; ++i) wait *= 2;
  // Counted from the try's start: one that hung until its time-out is followed at once.
  retry_at_ = try_started_ + std::min(wait, limits_.max_retry_wait);
  phase_ = Phase::kWaiting;
  // A try that timed out may still run.
  return {Do(Kind::kEndTunnel)};
}

KeeperActions TunnelKeeper::GiveUp() {
  const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(limits_.give_up);
  return Stop(judge_.given_up(last_failure_, plan_, minutes.count()));
}

KeeperActions TunnelKeeper::Stop(std::string message) {
  KeeperActions actions;
  if (phase_ == Phase::kStarting) actions.push_back(SetBusy(false));
  actions.push_back(Do(Kind::kEndTunnel));
  actions.push_back(ShowMessage(std::move(message)));
  phase_ = Phase::kIdle;
  checking_ = trial_ = false;
  browser_wanted_ = false;
  return actions;
}

KeeperActions TunnelKeeper::CheckResult(std::chrono::milliseconds now, LinkCheck found,
                                        const TunnelOutcome& dead) {
  if (phase_ != Phase::kUp || !checking_) return {};
  checking_ = false;
  if (std::exchange(trial_, false) && found != LinkCheck::kAlive) {
    // Something serves that port, or holds the connection: its answers would say nothing.
    plan_.checked = false;
    Alive(now);
    if (!browser_wanted_) return {Do(Kind::kStopChecks)};
    browser_wanted_ = false;
    return {Do(Kind::kStopChecks), Do(Kind::kOpenBrowser)};
  }
  if (found != LinkCheck::kDead) {
    Alive(now);
    if (!browser_wanted_) return {};
    browser_wanted_ = false;
    return {Do(Kind::kOpenBrowser)};
  }
  // A Connect that waited for this check wants a tunnel now, as any Connect does.
  if (browser_wanted_) return Start(plan_);
  return GoDown(now, dead);
}

KeeperActions TunnelKeeper::CheckForwardFailed(std::chrono::milliseconds now) {
  if (!Holds() || !plan_.checked) return {};
  if (check_forward_retried_) {
    // Twice another program's port, or plink cannot listen there at all: this tunnel runs
    // without checks rather than trust an answer that may not be the SSH host's.
    plan_.checked = false;
    checking_ = trial_ = false;
    return {Do(Kind::kStopChecks)};
  }
  // Once more, quietly, with another port: the tunnel the user gets should be checked.
  check_forward_retried_ = true;
  switch (phase_) {
    case Phase::kStarting:
      return {Do(Kind::kEndTunnel), StartTunnel(false)};
    case Phase::kUp: {
      TunnelOutcome unchecked;
      unchecked.state = State::kClosed;
      return GoDown(now, unchecked);
    }
    case Phase::kRetrying:
      try_started_ = now;
      return {Do(Kind::kEndTunnel), StartTunnel(true)};
    case Phase::kIdle:
    case Phase::kWaiting:
    case Phase::kClosed:
      break;
  }
  return {};
}

KeeperActions TunnelKeeper::PortListened() {
  if (phase_ != Phase::kRetrying && phase_ != Phase::kWaiting) return {};
  return Stop(judge_.port_listened(plan_));
}

KeeperActions TunnelKeeper::StartRefused() {
  KeeperActions actions;
  if (phase_ == Phase::kStarting) actions.push_back(SetBusy(false));
  if (phase_ == Phase::kStarting || phase_ == Phase::kRetrying) phase_ = Phase::kIdle;
  return actions;
}

KeeperActions TunnelKeeper::Resume(std::chrono::milliseconds now) {
  KeeperActions actions;
  switch (phase_) {
    case Phase::kUp:
      if (checking_ || !plan_.checked) return {};
      checking_ = true;
      return {Do(Kind::kStartCheck)};
    case Phase::kRetrying:
    case Phase::kWaiting:
      // Asleep is not down: the time to give up counts from now. A try that ran across the
      // sleep is as good as dead.
      if (phase_ == Phase::kRetrying) actions.push_back(Do(Kind::kEndTunnel));
      actions.push_back(StartTunnel(true));
      phase_ = Phase::kRetrying;
      down_since_ = now;
      try_started_ = now;
      failed_tries_ = 0;
      return actions;
    case Phase::kIdle:
    case Phase::kStarting:
    case Phase::kClosed:
      break;
  }
  return {};
}

KeeperActions TunnelKeeper::Time(std::chrono::milliseconds now) {
  switch (phase_) {
    case Phase::kUp:
      if (checking_ || !plan_.checked || now < next_check_) return {};
      checking_ = true;
      return {Do(Kind::kStartCheck)};
    case Phase::kRetrying:
    case Phase::kWaiting:
      if (now - down_since_ >= limits_.give_up) return GiveUp();
      if (phase_ == Phase::kRetrying || now < retry_at_) return {};
      phase_ = Phase::kRetrying;
      try_started_ = now;
      return {StartTunnel(true)};
    case Phase::kIdle:
    case Phase::kStarting:
    case Phase::kClosed:
      break;
  }
  return {};
}

KeeperActions TunnelKeeper::Close() {
  const bool held = Holds();
  phase_ = Phase::kClosed;
  if (!held) return {};
  return {Do(Kind::kEndTunnel)};
}

}  // namespace kestrune
