// The main window's logic: the show and close sequences and the two buttons.
#pragma once

#include <string>

#include "app/form_view.h"
#include "app/settings_store.h"
#include "app/system.h"
#include "app/raspi_data.h"
#include "app/tool_files.h"
#include "app/tunnel_slot.h"
#include "base/secret.h"
#include "sshtool/login.h"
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
  // The settings file's entries for a start, read again when the read at show failed. Throws
  // Failure when it still cannot be read: then nothing starts.
  void EnsureSettingsRead();
  // The plan of a Connect with the values SetValues took. Throws Failure.
  TunnelPlan MakePlan(bool typed) const;
  // Carries out what the keeper decided, in order, also when an action leads to more decisions;
  // the Connect's secret goes once the keeper no longer wants its tunnel.
  void Run(KeeperActions actions);
  void Carry(const KeeperAction& action);
  // Runs the steps of a start; one that throws is a start refused, and the error goes on.
  template <typename Steps>
  void Starting(Steps steps);
  // Starts the tunnel as the keeper decided, with what the Connect typed. The launch may wait for
  // an earlier tunnel to go.
  void PlinkStarten(const TunnelStart& start);
  // The password field's text, trimmed.
  Secret ReadPassword() const;
  // The launch proper, once no earlier tunnel holds the port; `ended`: each earlier one ended.
  void StartLaunch(TunnelRequest request, bool ended);
  void TunnelReport(const TunnelOutcome& outcome);
  void CheckReport(LinkCheck result, const TunnelOutcome& outcome);
  // A restore found its local port held: by another program's listener, which stops it, or by a
  // socket that lingers, which is one more failed try.
  void RestorePortHeld(PortHolder holder);
  void CheckLink();
  void OpenBrowser();
  // What the keeper says when a tunnel fails or ends for good.
  std::string DescribeEnd(const TunnelOutcome& outcome, const TunnelPlan& plan) const;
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
  // The tunnel's life, with the latest Connect's plan.
  TunnelKeeper Keeper;
  // The keeper's actions still to carry out, and whether they are being carried out: a box that
  // one of them shows runs the message loop, and what comes in meanwhile is carried out then.
  KeeperActions Pending;
  bool Carrying = false;

  bool Closed = false;
  TRaspiData RaspiData;
  // What the settings file said at show (or at the first start since, when that read failed):
  // where the tunnel goes, the key file and pins. Until it was read, nothing starts and the close
  // leaves the file alone.
  bool SettingsRead = false;
  TargetSettings Target;
  LoginSettings Logins;
  // The password or passphrase the latest Connect typed, for the starts of its tunnel: the
  // restarts and the redirects it follows. Wiped once the keeper no longer wants that tunnel, at
  // the next Connect and at close.
  Secret ConnectSecret;
};

}  // namespace kestrune
