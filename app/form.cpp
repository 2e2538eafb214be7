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

TForm1::TForm1(IFormView& view, System system)
    : view_(view),
      system_(system),
      Tools(system.files, system.environment),
      Settings(system.files, system.environment),
      Tunnel([this](TunnelRequest request) {
        view_.SetBusy(false);
        // The rest of the Connect that waited, run as its own handler.
        Guarded([&] { StartLaunch(std::move(request)); });
      }) {}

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
    PlinkStarten();
    // The browser follows once the NAS has answered through the tunnel (TunnelReport).
  });
}

void TForm1::bTrustClick() {
  Guarded([this] {
    SetValues();
    TrustHost();
  });
}

void TForm1::SetValues() {
  RaspiData.Host_IP = Trim(view_.EditText(Edit::kIP));
  RaspiData.Username = Trim(view_.EditText(Edit::kUser));
  // The field's text has an owner from the start: the untrimmed copy is wiped, not just freed.
  const Secret typed(view_.EditText(Edit::kPassword));
  WipeString(RaspiData.PW);
  RaspiData.PW = Trim(typed.view());
}

bool TForm1::PlinkStarten(const std::optional<TunnelTarget>& detour) {
  // Only one tunnel can hold the port, and the close sequence must know which one to end.
  EndTunnel();
  // A launch that still waited is replaced by this one.
  Tunnel.DropWaiting();
  Secret typed;
  TunnelRequest request;
  try {
    if (detour) {
      // A followed redirect goes on with what this Connect took and checked: the key file is
      // read once, and fields changed since, or read again by Register Host, do not count.
      ActiveTarget = *detour;
      typed = ActivePassword.Copy();
    } else {
      // The password's owners from here on are the launch and, until the verdict, the restart
      // of a redirect; the next Connect copies the edit again.
      typed = Secret(std::move(RaspiData.PW));
      ActiveData = {RaspiData.Host_IP, RaspiData.Username, {}};
      ActivePassword = typed.Copy();
      ActiveTarget = ParseTarget(Target);
      Trail.Start(ActiveTarget);
      ActiveLogin = ResolveLogin(Logins, system_.files);
    }
    request = MakeTunnelRequest(ActiveData.Host_IP, ActiveData.Username, std::move(typed),
                                ActiveLogin, ActiveTarget, Tools.directory());
    if (!Trail.path().empty()) request.probe.path = Trail.path();
  } catch (const Failure& refused) {
    ActivePassword.Wipe();
    ShowConnectProblem(refused.what());
    return false;
  }
  if (Tunnel.Draining()) {
    // The earlier tool holds the port until it has gone; the launch follows then.
    Tunnel.Wait(std::move(request));
    view_.SetBusy(true);
    return false;
  }
  return StartLaunch(std::move(request));
}

bool TForm1::StartLaunch(TunnelRequest request) {
  if (system_.launcher.LocalPortInUse(ActiveTarget.local_port)) {
    ActivePassword.Wipe();  // no tunnel: no verdict, and no redirect to restart
    ShowConnectProblem(PortInUseMessage(ActiveTarget.local_port));
    return false;
  }
  // Another instance's close, or a temp cleaner, may have removed or changed it since show.
  Tools.DeployTool();
  try {
    Tunnel.Hold(system_.launcher.StartTunnel(
        std::move(request), [this](const TunnelOutcome& outcome) { TunnelReport(outcome); },
        [](bool, const TunnelOutcome&) {}));
  } catch (const LaunchError& error) {
    ActivePassword.Wipe();
    ShowConnectProblem(ToolNotStartedMessage(error.what()));
    return false;
  }
  view_.SetBusy(true);
  return true;
}

void TForm1::TunnelReport(const TunnelOutcome& outcome) {
  using State = TunnelOutcome::State;
  view_.SetBusy(false);
  // Only the restart of a followed redirect needs the Connect's password again.
  if (outcome.state != State::kRedirected) ActivePassword.Wipe();
  switch (outcome.state) {
    case State::kRedirected: {
      const RedirectTrail::Hop hop = Trail.Next(outcome.location, ActiveTarget);
      if (hop.kind == Redirect::Kind::kFollow) {
        // The same NAS answers on another port or scheme: the tunnel starts again to go there,
        // as Connect started it, with the values that Connect took.
        PlinkStarten(hop.next);
        return;
      }
      ActivePassword.Wipe();  // the verdict: no restart will need it
      if (hop.kind != Redirect::Kind::kWithinReach) {
        // As for a NAS that does not answer: the tunnel stays for another try, or until close.
        ShowConnectProblem(RedirectOutOfReachMessage(outcome.location,
                                                     hop.kind == Redirect::Kind::kLoop,
                                                     Settings.FileName(), MAX_REDIRECT_HOPS));
        return;
      }
      [[fallthrough]];  // the browser follows it through the tunnel by itself
    }
    case State::kUp:
      try {
        system_.launcher.OpenUrl(BrowserAddress(ActiveTarget) + Trail.path());
      } catch (const LaunchError& error) {
        ShowConnectProblem(BrowserNotOpenedMessage(error.what()));
      }
      return;
    case State::kNasUnreachable:
      // The SSH side works: the tunnel stays for another try, or until close.
      break;
    case State::kClosed:
      // Already gone by itself: nothing to end, and the next Connect starts afresh.
      Tunnel.Release();
      break;
    case State::kExited:
    case State::kTimedOut:
    case State::kPortTaken:
    case State::kInputUnread:
      EndTunnel();
      break;
  }
  ShowConnectProblem(
      DescribeTunnelFailure(outcome, ActiveTarget, ActiveLogin, Settings.FileName()));
}

void TForm1::ShowConnectProblem(const std::string& message) {
  view_.ShowActionProblem(ConnectCaption(), message);
}

void TForm1::EndTunnel() {
  if (!Tunnel.Held()) return;
  view_.SetBusy(false);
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
