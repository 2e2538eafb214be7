// The main window's logic: the show and close sequences and the two buttons.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/form_view.h"
#include "app/system.h"
#include "app/raspi_data.h"
#include "base/secret.h"
#include "sshtool/login.h"
#include "sshtool/redirect.h"
#include "sshtool/target.h"

namespace kestrune {

// The temporary directory from TEMP, else TMP, always ending in a path separator.
std::string ResolveTempDir(const std::optional<std::string>& temp,
                           const std::optional<std::string>& tmp);

class TForm1 {
 public:
  TForm1(IFormView& view, ISystem& system);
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
  const std::string& TempDirectory() const { return TempDir; }
  bool TunnelStarted() const { return PlinkStarted; }

 private:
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
  void TunnelGone(const IProcess* ended);
  void TrustHost();
  void EntpackeRessource(const std::string& NameRessource, const std::string& DestFileName);
  void DeployUnlessCurrent(const std::string& NameRessource, const std::string& DestFileName);
  void ShowConnectProblem(const std::string& message);
  Login ResolveLogin() const;
  void ReadIni();
  void WriteIni();
  template <typename Steps>
  void RunHandler(Steps steps);

  IFormView& view_;
  ISystem& system_;

  bool PlinkStarted = false;
  bool Closed = false;
  // The launch record of the latest tunnel: owns its process handle.
  std::unique_ptr<IProcess> SEInfo;
  // Tunnels that were ended and may still hold the port, and a launch that waits for them to go:
  // the window never waits for a tool to end.
  std::vector<std::unique_ptr<IProcess>> Ending;
  std::optional<TunnelRequest> Waiting;
  std::string TempDir;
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
  // The tool's and the script's stamps when they were last found equal to ours: an unchanged
  // stamp spares reading the whole tool again before every Connect.
  std::map<std::string, ISystem::FileStamp> Verified;
};

}  // namespace kestrune
