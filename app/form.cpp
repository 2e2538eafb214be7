// The main window's logic: the show and close sequences and the two buttons.
#include "app/form.h"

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

}  // namespace

TForm1::TForm1(IFormView& view, System system)
    : view_(view),
      system_(system),
      Tools(system.files, system.environment),
      Settings(system.files, system.environment),
      Tunnel([this](TunnelRequest request) {
        // The rest of the start that waited, run as its own handler.
        Guarded([&] { Starting([&] { StartLaunch(std::move(request)); }); });
      }),
      Keeper(KeepLimits{},
             TunnelJudge{[this](const TunnelOutcome& outcome) {
                           return RetryCanMend(outcome, ActiveLogin);
                         },
                         [this](const TunnelOutcome& outcome) { return DescribeEnd(outcome); },
                         [this](const TunnelOutcome& outcome, long long minutes) {
                           return DescribeTunnelGivenUp(outcome, ActiveLogin, minutes);
                         }}) {}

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
  ActivePassword.Wipe();
  // Nothing is started again, also not a restart that was due or under way.
  Keeper.Close();
  Pending.clear();
  // No wait: the window must close at once. A tool file still in use stays for the next run,
  // which finds it equal and uses it.
  Tunnel.EndForClose();
  view_.SetBusy(false);
  Tools.RemoveBoth();
  WriteIni();
}

void TForm1::bConnectClick() {
  Guarded([this] {
    SetValues();
    // The start reads the password field itself, as every restart does.
    WipeString(RaspiData.PW);
    Run(Keeper.Connect(system_.environment.Now(), {RaspiData.Host_IP, RaspiData.Username}));
    // The browser follows once the NAS has answered through the tunnel (TunnelReport).
  });
}

void TForm1::bTrustClick() {
  Guarded([this] {
    SetValues();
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
  if (failure) std::rethrow_exception(failure);
}

template <typename Steps>
void TForm1::Starting(Steps steps) {
  try {
    steps();
  } catch (const std::exception&) {
    // Whatever stopped the start, the keeper must not wait for its verdict.
    ActivePassword.Wipe();
    Run(Keeper.StartRefused());
    throw;
  }
}

void TForm1::Carry(const KeeperAction& action) {
  using Kind = KeeperAction::Kind;
  switch (action.kind) {
    case Kind::kStartTunnel:
      Starting([&] {
        if (action.reconnect) {
          Reconnect();
        } else {
          PlinkStarten();
        }
      });
      return;
    case Kind::kEndTunnel:
      EndTunnel();
      return;
    case Kind::kStartCheck:
      CheckLink();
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

void TForm1::PlinkStarten(const std::optional<TunnelTarget>& detour) {
  // Only one tunnel can hold the port, and the close sequence must know which one to end; a
  // launch that still waited is replaced by this one.
  EndTunnel();
  Restarting = false;
  Secret typed;
  try {
    if (detour) {
      // A followed redirect goes on with what this Connect took and checked: the key file is
      // read once, and fields changed since, or read again by Register Host, do not count.
      ActiveTarget = *detour;
      typed = ActivePassword.Copy();
    } else {
      // The password's owners from here on are the launch and, until the verdict, the restart
      // of a redirect; the next start reads the field again.
      typed = ReadPassword();
      Typed = !typed.empty();
      ActiveData = {RaspiData.Host_IP, RaspiData.Username, {}};
      ActivePassword = typed.Copy();
      ActiveTarget = ParseTarget(Target);
      Trail.Start(ActiveTarget);
      ActiveLogin = ResolveLogin(Logins, system_.files);
    }
  } catch (const Failure& refused) {
    LaunchRefused(refused.what());
    return;
  }
  Launch(std::move(typed));
}

void TForm1::Reconnect() {
  // The keeper has ended the tunnel that went down.
  Restarting = true;
  // The window keeps no copy of the password: the field holds what the user wants now.
  Secret typed = ReadPassword();
  if (Typed && typed.empty()) {
    Run(Keeper.PasswordGone());
    return;
  }
  Launch(std::move(typed));
}

Secret TForm1::ReadPassword() const {
  // The field's text has an owner from the start: the untrimmed copy is wiped, not just freed.
  const Secret field(view_.EditText(Edit::kPassword));
  return Secret(Trim(field.view()));
}

void TForm1::Launch(Secret typed) {
  TunnelRequest request;
  try {
    // Everything but the password as the latest Connect had it, after the redirects it followed.
    request = MakeTunnelRequest(ActiveData.Host_IP, ActiveData.Username, std::move(typed),
                                ActiveLogin, ActiveTarget, Tools.directory());
    if (!Trail.path().empty()) request.probe.path = Trail.path();
    // A restart's login is known to work; one that hangs meets a network that is still gone.
    if (Restarting) request.timeout = Keeper.limits().try_wait;
    const unsigned short check_port = system_.launcher.FreeLocalPort();
    if (check_port != 0) AddLinkCheckForward(request, ActiveData.Host_IP, check_port);
  } catch (const Failure& refused) {
    LaunchRefused(refused.what());
    return;
  }
  if (Tunnel.Draining()) {
    // The earlier tool holds the port until it has gone; the launch follows then.
    Tunnel.Wait(std::move(request));
    return;
  }
  StartLaunch(std::move(request));
}

void TForm1::StartLaunch(TunnelRequest request) {
  if (system_.launcher.LocalPortInUse(ActiveTarget.local_port)) {
    if (Restarting) {
      // The port may still be held for a moment after the tunnel before it let go.
      TunnelOutcome taken;
      taken.state = TunnelOutcome::State::kPortTaken;
      Run(Keeper.TunnelVerdict(system_.environment.Now(), taken));
      return;
    }
    LaunchRefused(PortInUseMessage(ActiveTarget.local_port));
    return;
  }
  // Another instance's close, or a temp cleaner, may have removed or changed it since show.
  Tools.DeployTool();
  const unsigned short check_port = request.check_port;
  try {
    Tunnel.Hold(system_.launcher.StartTunnel(
        std::move(request), [this](const TunnelOutcome& outcome) { TunnelReport(outcome); },
        [this](bool alive, const TunnelOutcome& outcome) { CheckReport(alive, outcome); }));
  } catch (const LaunchError& error) {
    LaunchRefused(ToolNotStartedMessage(error.what()));
    return;
  }
  CheckPort = check_port;
}

void TForm1::LaunchRefused(const std::string& message) {
  ActivePassword.Wipe();  // no tunnel: no verdict, and no redirect to restart
  ShowConnectProblem(message);
  Run(Keeper.StartRefused());
}

void TForm1::TunnelReport(const TunnelOutcome& outcome) {
  using State = TunnelOutcome::State;
  // Only the restart of a followed redirect needs the Connect's password again.
  if (outcome.state != State::kRedirected) ActivePassword.Wipe();
  // Already gone by itself: nothing to end.
  if (outcome.state == State::kClosed) Tunnel.Release();
  TunnelOutcome verdict = outcome;
  // Only a Connect follows redirects; a restart goes straight to where that one ended up.
  if (outcome.state == State::kRedirected && Keeper.phase() == TunnelKeeper::Phase::kStarting) {
    const RedirectTrail::Hop hop = Trail.Next(outcome.location, ActiveTarget);
    if (hop.kind == Redirect::Kind::kFollow) {
      // The same NAS answers on another port or scheme: the tunnel starts again to go there,
      // as Connect started it, with the values that Connect took.
      Starting([&] { PlinkStarten(hop.next); });
      return;
    }
    ActivePassword.Wipe();  // the verdict: no restart will need it
    // Within reach, the browser follows it through the tunnel by itself. Otherwise it is as for a
    // NAS that does not answer: the tunnel stays for another try, or until close.
    if (hop.kind == Redirect::Kind::kWithinReach) verdict.state = State::kUp;
    RedirectLoop = hop.kind == Redirect::Kind::kLoop;
  }
  Run(Keeper.TunnelVerdict(system_.environment.Now(), verdict));
}

void TForm1::CheckReport(bool alive, const TunnelOutcome& outcome) {
  Run(Keeper.CheckResult(system_.environment.Now(), alive, outcome));
}

void TForm1::CheckLink() {
  if (Tunnel.Held() && CheckPort != 0) {
    Tunnel.Check();
    return;
  }
  // Nothing to ask: a tunnel without the check's forward only tells when it ends.
  CheckReport(Tunnel.Held(), {});
}

void TForm1::OpenBrowser() {
  try {
    system_.launcher.OpenUrl(BrowserAddress(ActiveTarget) + Trail.path());
  } catch (const LaunchError& error) {
    ShowConnectProblem(BrowserNotOpenedMessage(error.what()));
  }
}

std::string TForm1::DescribeEnd(const TunnelOutcome& outcome) const {
  if (outcome.state == TunnelOutcome::State::kRedirected) {
    return RedirectOutOfReachMessage(outcome.location, RedirectLoop, Settings.FileName(),
                                     MAX_REDIRECT_HOPS);
  }
  return DescribeTunnelFailure(outcome, ActiveTarget, ActiveLogin, Settings.FileName());
}

void TForm1::ShowConnectProblem(const std::string& message) {
  // The box runs the message loop: what the timer, a check or a tunnel decides meanwhile is
  // carried out at once, not after the box.
  const FlagFor open(Carrying, false);
  view_.ShowActionProblem(ConnectCaption(), message);
}

void TForm1::EndTunnel() {
  Tunnel.DropWaiting();
  CheckPort = 0;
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

void TForm1::ReadIni() { Settings.Read(RaspiData, Target, Logins); }

void TForm1::WriteIni() { Settings.Write(RaspiData); }

}  // namespace kestrune
