// The main window's logic: the show and close sequences and the two buttons.
#include "app/form.h"

#include <algorithm>
#include <exception>

#include "app/key_file.h"
#include "base/failure.h"
#include "base/messages.h"
#include "base/secret.h"
#include "base/text.h"
#include "sshtool/plink.h"
#include "sshtool/plink_failure.h"

namespace kestrune {

namespace {

// Gives a flag a value for a scope, and its earlier one back at the end, however it ends.
class FlagFor {
 public:
  FlagFor(bool& flag, bool value) : flag_(flag), earlier_(flag) { flag_ = value; }
  ~FlagFor() { flag_ = earlier_; }
  FlagFor(const FlagFor&) = delete;
  FlagFor& operator=(const FlagFor&) = delete;

 private:
  bool& flag_;
  bool earlier_;
};

// Whether a Connect's actions start its own tunnel, rather than keep the one that runs.
bool StartsAConnect(const KeeperActions& actions) {
  return std::any_of(actions.begin(), actions.end(), [](const KeeperAction& action) {
    return action.kind == KeeperAction::Kind::kStartTunnel && !action.start.reconnect;
  });
}

}  // namespace

TForm1::TForm1(IFormView& view, System system)
    : view_(view),
      system_(system),
      Tools(system.files, system.environment),
      Settings(system.files, system.environment),
      Tunnel([this](TunnelRequest request, bool ended) {
        // The rest of the start that waited, run as its own handler.
        Guarded([&] { Starting([&] { StartLaunch(std::move(request), ended); }); });
      }),
      Keeper(
          KeepLimits{},
          TunnelJudge{
              [](const TunnelOutcome& outcome, const TunnelPlan& plan) {
                return RetryCanMend(outcome, plan.login);
              },
              [this](const TunnelOutcome& outcome, const TunnelPlan& plan) {
                return DescribeEnd(outcome, plan);
              },
              [](const TunnelOutcome& outcome, const TunnelPlan& plan, long long minutes) {
                return DescribeTunnelGivenUp(outcome, plan.login, minutes);
              },
              [](const TunnelPlan& plan) { return PortListenedMessage(plan.target.local_port); }}) {
}

TForm1::~TForm1() = default;

template <typename Steps>
void TForm1::Guarded(Steps steps) {
  try {
    steps();
  } catch (const std::exception& error) {
    view_.AskContinueAfterError(error.what());
  }
}

void TForm1::FormShow() {
  Guarded([this] {
    Tools.PlaceInTempDir();
    ReadIni();
    WipeString(RaspiData.PW);
    view_.SetEditText(Edit::kIP, RaspiData.Host_IP);
    view_.SetEditText(Edit::kUser, RaspiData.Username);
    if (!Trim(RaspiData.Username).empty() && !Trim(RaspiData.Host_IP).empty()) {
      view_.FocusEdit(Edit::kPassword);
    }
    Tools.DeployToolAndScript();
  });
}

void TForm1::FormClose() {
  if (Closed) return;
  Guarded([this] { CloseSequence(); });
}

void TForm1::SessionEnding() {
  if (Closed) return;
  try {
    CloseSequence();
  } catch (const std::exception&) {
    // Dropped: what failed cannot be told to anyone before Windows ends the process.
  }
}

void TForm1::CloseSequence() {
  Closed = true;
  ConnectSecret.Wipe();
  // Nothing is started again, also not a restart that was due or under way.
  Keeper.Close();
  Pending.clear();
  // No wait: the window must close at once. A tool file still in use stays for the next run,
  // which finds it equal and uses it.
  Tunnel.EndForClose();
  view_.SetBusy(false);
  Tools.RemoveBoth();
  // A file that could not be read holds what the user wrote there, not the empty fields.
  if (SettingsRead) WriteIni();
}

void TForm1::bConnectClick() {
  Guarded([this] {
    SetValues();
    EnsureSettingsRead();
    Secret typed(std::move(RaspiData.PW));
    TunnelPlan plan;
    try {
      plan = MakePlan(!typed.empty());
    } catch (const Failure& refused) {
      ShowConnectProblem(refused.what());
      return;
    }
    KeeperActions actions = Keeper.Connect(system_.environment.Now(), std::move(plan));
    // The tunnel that runs on keeps the secret it logged in with.
    if (StartsAConnect(actions)) ConnectSecret = std::move(typed);
    Run(std::move(actions));
    // The browser follows once the NAS has answered through the tunnel (TunnelReport).
  });
}

void TForm1::bTrustClick() {
  Guarded([this] {
    SetValues();
    EnsureSettingsRead();
    TrustHost();
  });
}

void TForm1::TimerTick() {
  Guarded([this] { Run(Keeper.Time(system_.environment.Now())); });
}

void TForm1::PowerResumed() {
  Guarded([this] { Run(Keeper.Resume(system_.environment.Now())); });
}

void TForm1::SetValues() {
  RaspiData.Host_IP = Trim(view_.EditText(Edit::kIP));
  RaspiData.Username = Trim(view_.EditText(Edit::kUser));
  const Secret typed = ReadPassword();
  WipeString(RaspiData.PW);
  RaspiData.PW = std::string(typed.view());
}

void TForm1::EnsureSettingsRead() {
  if (SettingsRead) return;
  // The fields hold what the user typed since; only the other entries are wanted from the file.
  TRaspiData file;
  Settings.Read(file, Target, Logins);
  SettingsRead = true;
}

TunnelPlan TForm1::MakePlan(bool typed) const {
  TunnelPlan plan;
  plan.address = RaspiData.Host_IP;
  plan.user = RaspiData.Username;
  plan.typed = typed;
  plan.target = ParseTarget(Target);
  plan.trail.Start(plan.target);
  plan.login = ResolveLogin(Logins, system_.files);
  return plan;
}

void TForm1::Run(KeeperActions actions) {
  Pending.insert(Pending.end(), actions.begin(), actions.end());
  if (Carrying) return;
  const FlagFor carrying(Carrying, true);
  // An action that fails is reported once the rest are carried out: what the keeper decided
  // after it, such as taking the busy cursor away again, must not wait for the next event.
  std::exception_ptr failure;
  while (!Pending.empty()) {
    const KeeperAction action = std::move(Pending.front());
    Pending.erase(Pending.begin());
    try {
      Carry(action);
    } catch (const std::exception&) {
      if (!failure) failure = std::current_exception();
    }
  }
  // No start of that tunnel can follow any more.
  if (!Keeper.Wanted()) ConnectSecret.Wipe();
  if (failure) std::rethrow_exception(failure);
}

template <typename Steps>
void TForm1::Starting(Steps steps) {
  try {
    steps();
  } catch (const std::exception&) {
    // Whatever stopped the start, the keeper must not wait for its verdict.
    Run(Keeper.StartRefused());
    throw;
  }
}

void TForm1::Carry(const KeeperAction& action) {
  using Kind = KeeperAction::Kind;
  switch (action.kind) {
    case Kind::kStartTunnel:
      Starting([&] { PlinkStarten(action.start); });
      return;
    case Kind::kEndTunnel:
      EndTunnel();
      return;
    case Kind::kStartCheck:
      CheckLink();
      return;
    case Kind::kStopChecks:
      Tunnel.StopChecks();
      return;
    case Kind::kOpenBrowser:
      OpenBrowser();
      return;
    case Kind::kShowMessage:
      ShowConnectProblem(action.text);
      return;
    case Kind::kSetBusy:
      view_.SetBusy(action.on);
      return;
  }
}

void TForm1::PlinkStarten(const TunnelStart& start) {
  // Only one tunnel can hold the port, and the close sequence must know which one to end; a
  // launch that still waited is replaced by this one.
  EndTunnel();
  TunnelRequest request;
  try {
    // Plink opens the key file again at each start: a link put on its way since must not lead it
    // to another computer.
    if (!start.plan.login.keyfile.empty()) {
      CheckKeyFilePlace(start.plan.login.keyfile, system_.files);
    }
    // The check's port is picked now: one free at the Connect may be taken by the restart.
    const unsigned short check_port = start.plan.checked ? system_.launcher.FreeLocalPort() : 0;
    request = MakeTunnelRequest(start, start.plan.typed ? ConnectSecret.Copy() : Secret(),
                                check_port, Tools.directory());
  } catch (const Failure& refused) {
    LaunchRefused(refused.what());
    return;
  }
  if (Tunnel.Draining()) {
    // The earlier tool holds the port until it has gone; the launch follows then.
    Tunnel.Wait(std::move(request));
    return;
  }
  StartLaunch(std::move(request), Tunnel.AllEnded());
}

Secret TForm1::ReadPassword() const {
  // The field's text has an owner from the start: the untrimmed copy is wiped, not just freed.
  const Secret field(view_.EditText(Edit::kPassword));
  return Secret(Trim(field.view()));
}

void TForm1::StartLaunch(TunnelRequest request, bool ended) {
  const PortHolder holder = system_.launcher.LocalPortHolder(request.local_port);
  if (holder != PortHolder::kNobody) {
    if (request.restore) {
      // Until every earlier tool has ended, the listener there may still be one of them.
      RestorePortHeld(ended ? holder : PortHolder::kHeld);
      return;
    }
    LaunchRefused(PortInUseMessage(request.local_port));
    return;
  }
  // Another instance's close, or a temp cleaner, may have removed or changed it since show.
  Tools.DeployTool();
  const bool checked = request.check_port != 0;
  try {
    Tunnel.Hold(
        system_.launcher.StartTunnel(
            std::move(request), [this](const TunnelOutcome& outcome) { TunnelReport(outcome); },
            [this](LinkCheck result, const TunnelOutcome& outcome) {
              CheckReport(result, outcome);
            }),
        checked);
  } catch (const LaunchError& error) {
    LaunchRefused(ToolNotStartedMessage(error.what()));
  }
}

void TForm1::RestorePortHeld(PortHolder holder) {
  if (holder == PortHolder::kListener) {
    // Another program: the open page's requests, cookies and all, go to it.
    Run(Keeper.PortListened());
    return;
  }
  // The port may still be held for a moment after the tunnel before it let go.
  TunnelOutcome taken;
  taken.state = TunnelOutcome::State::kPortTaken;
  Run(Keeper.TunnelVerdict(system_.environment.Now(), taken));
}

void TForm1::LaunchRefused(const std::string& message) {
  ShowConnectProblem(message);
  Run(Keeper.StartRefused());
}

void TForm1::TunnelReport(const TunnelOutcome& outcome) {
  using State = TunnelOutcome::State;
  // Already gone by itself: nothing to end.
  if (outcome.state == State::kClosed) Tunnel.Release();
  // A restore's plink logged in but could not listen: the tools before it have all ended, so a
  // listener there is another program's.
  if (outcome.state == State::kPortTaken && Keeper.phase() == TunnelKeeper::Phase::kRetrying &&
      Tunnel.AllEnded()) {
    RestorePortHeld(system_.launcher.LocalPortHolder(Keeper.plan().target.local_port));
    return;
  }
  Run(Keeper.TunnelVerdict(system_.environment.Now(), outcome));
}

void TForm1::CheckReport(LinkCheck result, const TunnelOutcome& outcome) {
  if (result == LinkCheck::kForwardFailed) {
    Run(Keeper.CheckForwardFailed(system_.environment.Now()));
    return;
  }
  Run(Keeper.CheckResult(system_.environment.Now(), result, outcome));
}

void TForm1::CheckLink() {
  if (Tunnel.Checked()) {
    Tunnel.Check();
    return;
  }
  // Nothing to ask: a tunnel without the check's forward only tells when it ends.
  CheckReport(Tunnel.Held() ? LinkCheck::kAlive : LinkCheck::kDead, {});
}

void TForm1::OpenBrowser() {
  const TunnelPlan& plan = Keeper.plan();
  try {
    system_.launcher.OpenUrl(BrowserAddress(plan.target) + plan.trail.path());
  } catch (const LaunchError& error) {
    ShowConnectProblem(BrowserNotOpenedMessage(error.what()));
  }
}

std::string TForm1::DescribeEnd(const TunnelOutcome& outcome, const TunnelPlan& plan) const {
  if (outcome.state == TunnelOutcome::State::kRedirected) {
    return RedirectOutOfReachMessage(outcome.location, plan.redirect_loop, Settings.FileName(),
                                     MAX_REDIRECT_HOPS);
  }
  return DescribeTunnelFailure(outcome, plan.target, plan.login, Settings.FileName());
}

void TForm1::ShowConnectProblem(const std::string& message) {
  // The box runs the message loop: what the timer, a check or a tunnel decides meanwhile is
  // carried out at once, not after the box.
  const FlagFor open(Carrying, false);
  view_.ShowActionProblem(ConnectCaption(), message);
}

void TForm1::EndTunnel() {
  Tunnel.DropWaiting();
  if (!Tunnel.Held()) return;
  Tunnel.End();
}

void TForm1::TrustHost() {
  const std::string caption = RegisterHostCaption();
  Secret typed(std::move(RaspiData.PW));
  ScriptRequest request;
  try {
    request = MakeScriptRequest(RaspiData.Host_IP, RaspiData.Username, std::move(typed),
                                ResolveLogin(Logins, system_.files), Tools.directory());
  } catch (const Failure& refused) {
    view_.ShowActionProblem(caption, refused.what());
    return;
  }
  // The script runs the tool: both must be there, and be ours.
  Tools.DeployToolAndScript();
  try {
    system_.launcher.RunScript(std::move(request));
  } catch (const LaunchError& error) {
    view_.ShowActionProblem(caption, ScriptNotStartedMessage(error.what()));
  }
}

void TForm1::ReadIni() {
  Settings.Read(RaspiData, Target, Logins);
  SettingsRead = true;
}

void TForm1::WriteIni() { Settings.Write(RaspiData); }

}  // namespace kestrune
