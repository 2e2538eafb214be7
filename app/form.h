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

  const TRaspiData& Data() const { return RaspiData; }
  const std::string& TempDirectory() const { return Tools.directory(); }
  bool TunnelStarted() const { return PlinkStarted(); }

 private:
  // Whether a tunnel is held; derived, never stored.
  bool PlinkStarted() const { return Tunnel.Held(); }
  void CloseSequence();
  void SetValues();
  // Starts the tunnel to the settings file's target, or to `detour` when a redirect is followed.
  // False also when the launch waits for an earlier tunnel to go; it then runs once that has.
  bool PlinkStarten(const std::optional<TunnelTarget>& detour = std::nullopt);
  // The launch proper, once no earlier tunnel holds the port.
  bool StartLaunch(TunnelRequest request);
  void TunnelReport(const TunnelOutcome& outcome);
  // Ends the latest tunnel without waiting: it stays among the ending ones until it has gone.
  void EndTunnel();
  void TrustHost();
  void ShowConnectProblem(const std::string& message);
  void ReadIni();
  void WriteIni();
  template <typename Steps>
  void Guarded(Steps steps);

  IFormView& view_;
  System system_;
  ToolFiles Tools;
  SettingsStore Settings;
  TunnelSlot Tunnel;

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
};

}  // namespace kestrune
