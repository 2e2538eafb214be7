// The main window's logic: the show and close sequences and the two buttons.
#pragma once

#include <optional>
#include <string>

#include "app/form_view.h"
#include "app/settings_store.h"
#include "app/system.h"
#include "app/raspi_data.h"
#include "app/tool_files.h"
#include "app/tunnel_slot.h"
#include "base/secret.h"
#include "sshtool/login.h"
#include "sshtool/redirect.h"
#include "sshtool/target.h"
#include "sshtool/tunnel_keeper.h"

namespace kestrune {

class TForm1 {
 public:
  TForm1(IFormView& view, System system);
  ~TForm1();
  TForm1(const TForm1&) = delete;
  TForm1& operator=(const TForm1&) = delete;

  // Event handlers: each runs to its end or to the first failure, which the view reports.
  void FormShow();
  // The close sequence: ends the tunnel, removes the tool and the script, saves the settings.
  // It runs once; a later call does nothing.
  void FormClose();
  // The close sequence as Windows ends the session (logoff, shutdown): the process is ended right
  // after it, so a failure is not reported. A box would hold the logoff up with nobody to answer.
  void SessionEnding();
  void bConnectClick();
  void bTrustClick();
  // The window's clock, about once a second: the tunnel's checks and retries fall due by it.
  void TimerTick();
  // The computer woke from sleep: the tunnel's link is checked at once.
  void PowerResumed();

  const TRaspiData& Data() const { return RaspiData; }
  const std::string& TempDirectory() const { return Tools.directory(); }
  bool TunnelStarted() const { return PlinkStarted(); }

 private:
  // Whether a tunnel is held; derived, never stored.
  bool PlinkStarted() const { return Tunnel.Held(); }
  void CloseSequence();
  void SetValues();
  // Carries out what the keeper decided, in order, also when an action leads to more decisions.
  void Run(KeeperActions actions);
  void Carry(const KeeperAction& action);
  // Runs the steps of a start; one that throws is a start refused, and the error goes on.
  template <typename Steps>
  void Starting(Steps steps);
  // Starts the tunnel the latest Connect asked for to the settings file's target, or to `detour`
  // when a redirect is followed. The launch may wait for an earlier tunnel to go.
  void PlinkStarten(const std::optional<TunnelTarget>& detour = std::nullopt);
  // Starts the same tunnel again after its link went down, with the password field read afresh.
  void Reconnect();
  // The password field's text, trimmed.
  Secret ReadPassword() const;
  // Builds the request with the link check, then launches it, or waits for an earlier tunnel to
  // let go of the port.
  void Launch(Secret typed);
  // The launch proper, once no earlier tunnel holds the port.
  void StartLaunch(TunnelRequest request);
  void TunnelReport(const TunnelOutcome& outcome);
  void CheckReport(bool alive, const TunnelOutcome& outcome);
  void CheckLink();
  void OpenBrowser();
  // What the keeper says when a tunnel fails or ends for good.
  std::string DescribeEnd(const TunnelOutcome& outcome) const;
  // Ends the latest tunnel without waiting: it stays among the ending ones until it has gone. A
  // launch that waited for an earlier one to go is dropped.
  void EndTunnel();
  void TrustHost();
  void ShowConnectProblem(const std::string& message);
  // The launch failed before the tunnel had a verdict: the keeper has to know.
  void LaunchRefused(const std::string& message);
  void ReadIni();
  void WriteIni();
  template <typename Steps>
  void Guarded(Steps steps);

  IFormView& view_;
  System system_;
  ToolFiles Tools;
  SettingsStore Settings;
  TunnelSlot Tunnel;
  TunnelKeeper Keeper;
  // The keeper's actions still to carry out, and whether they are being carried out: a box that
  // one of them shows runs the message loop, and what comes in meanwhile is carried out then.
  KeeperActions Pending;
  bool Carrying = false;

  bool Closed = false;
  TRaspiData RaspiData;
  // Where the tunnel goes, as the settings file says, and as the latest Connect understood it.
  TargetSettings Target;
  TunnelTarget ActiveTarget;
  // The key file and host-key pins, as the settings file says, and as the latest Connect used them.
  LoginSettings Logins;
  Login ActiveLogin;
  // The address, user and password the latest Connect took from the fields, for the restarts of
  // the redirects it follows: by then the fields may hold other values, and Register Host reads
  // them again into RaspiData. The password is wiped once the Connect has its verdict, at the
  // latest by the next Connect or the close.
  TRaspiData ActiveData;
  Secret ActivePassword;
  // The redirects the latest Connect followed, and the page the browser opens.
  RedirectTrail Trail;
  // Whether the latest Connect's login typed a password or passphrase: a restart then needs one.
  bool Typed = false;
  // Whether the launch under way restarts a tunnel that went down, rather than starting a
  // Connect's: its local port in use is then one more failed try, and no box.
  bool Restarting = false;
  // The link check's port of the tunnel held; 0 when it has none.
  unsigned short CheckPort = 0;
  // Why the latest redirect that was not followed was not: a loop, or a place out of reach.
  bool RedirectLoop = false;
};

}  // namespace kestrune
