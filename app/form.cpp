// The main window's logic: the show and close sequences and the two buttons.
#include "app/form.h"

#include <exception>

#include "base/failure.h"
#include "base/messages.h"
#include "base/path_place.h"
#include "base/secret.h"
#include "base/text.h"
#include "settings/ini_document.h"
#include "settings/settings_file.h"
#include "sshtool/plink.h"
#include "sshtool/plink_failure.h"

namespace kestrune {

namespace {

bool Missing(const std::optional<std::string>& value) { return !value || value->empty(); }

// An absent file is an empty document; one that exists but cannot be read is a failure.
IniDocument OpenSettings(ISystem& system, const std::string& name) {
  std::optional<std::string> bytes;
  try {
    bytes = system.LoadFile(name);
  } catch (const OsError& error) {
    throw Failure(OpenFileFailedMessage(name, error.what()));
  }
  return bytes ? IniDocument::Parse(*bytes) : IniDocument();
}

}  // namespace

std::string ResolveTempDir(const std::optional<std::string>& temp,
                           const std::optional<std::string>& tmp) {
  const std::optional<std::string>& chosen = Missing(temp) ? tmp : temp;
  if (Missing(chosen)) return "\\";
  std::string dir = *chosen;
  if (dir.back() != '\\' && dir.back() != '/') dir += '\\';
  return dir;
}

TForm1::TForm1(IFormView& view, ISystem& system) : view_(view), system_(system) {}

TForm1::~TForm1() = default;

template <typename Steps>
void TForm1::RunHandler(Steps steps) {
  try {
    steps();
  } catch (const std::exception& error) {
    view_.ReportError(error.what());
  }
}

void TForm1::FormShow() {
  RunHandler([this] {
    TempDir = ResolveTempDir(system_.GetEnv("TEMP"), system_.GetEnv("TMP"));
    ReadIni();
    WipeString(RaspiData.PW);
    view_.SetEditText(Edit::kIP, RaspiData.Host_IP);
    view_.SetEditText(Edit::kUser, RaspiData.Username);
    if (!Trim(RaspiData.Username).empty() && !Trim(RaspiData.Host_IP).empty()) {
      view_.FocusEdit(Edit::kPassword);
    }
    PlinkStarted = false;
    DeployUnlessCurrent(PLINK_RESOURCE, EXE_PLINK_FILENAME);
    DeployUnlessCurrent(SCRIPT_RESOURCE, SCRIPT_PLINK_FILENAME);
  });
}

void TForm1::FormClose() {
  if (Closed) return;
  RunHandler([this] { CloseSequence(); });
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
  // No wait: the window must close at once. A tool file still in use stays for the next run,
  // which finds it equal and uses it.
  Waiting.reset();
  ActivePassword.Wipe();
  if (SEInfo) SEInfo->Terminate(1, std::chrono::milliseconds(0), nullptr);
  SEInfo.reset();
  PlinkStarted = false;
  view_.SetBusy(false);
  const std::string script = TempDir + SCRIPT_PLINK_FILENAME;
  if (system_.FileExists(script)) system_.RemoveFile(script);
  const std::string tool = TempDir + EXE_PLINK_FILENAME;
  if (system_.FileExists(tool)) system_.RemoveFile(tool);
  WriteIni();
}

void TForm1::bConnectClick() {
  RunHandler([this] {
    SetValues();
    PlinkStarted = PlinkStarten();
    // The browser follows once the NAS has answered through the tunnel (TunnelReport).
  });
}

void TForm1::bTrustClick() {
  RunHandler([this] {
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
  Waiting.reset();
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
      ActiveLogin = ResolveLogin();
    }
    request = TunnelLaunch(ActiveData.Host_IP, ActiveData.Username, std::move(typed), ActiveLogin,
                           ActiveTarget, TempDir);
    if (!Trail.path().empty()) request.probe.path = Trail.path();
  } catch (const Failure& refused) {
    ActivePassword.Wipe();
    ShowConnectProblem(refused.what());
    return false;
  }
  if (!Ending.empty()) {
    // The earlier tool holds the port until it has gone; the launch follows then (TunnelGone).
    Waiting = std::move(request);
    view_.SetBusy(true);
    return false;
  }
  return StartLaunch(std::move(request));
}

bool TForm1::StartLaunch(TunnelRequest request) {
  if (system_.LocalPortInUse(ActiveTarget.local_port)) {
    ActivePassword.Wipe();  // no tunnel: no verdict, and no redirect to restart
    ShowConnectProblem(PortInUseMessage(ActiveTarget.local_port));
    return false;
  }
  // Another instance's close, or a temp cleaner, may have removed or changed it since show.
  DeployUnlessCurrent(PLINK_RESOURCE, EXE_PLINK_FILENAME);
  try {
    SEInfo = system_.StartTunnel(std::move(request),
                                 [this](const TunnelOutcome& outcome) { TunnelReport(outcome); });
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
        PlinkStarted = PlinkStarten(hop.next);
        return;
      }
      ActivePassword.Wipe();  // the verdict: no restart will need it
      if (hop.kind != Redirect::Kind::kWithinReach) {
        // As for a NAS that does not answer: the tunnel stays for another try, or until close.
        ShowConnectProblem(
            RedirectOutOfReachMessage(outcome.location, hop.kind == Redirect::Kind::kLoop,
                                      SettingsFileName(system_.ProgramPath()), MAX_REDIRECT_HOPS));
        return;
      }
      [[fallthrough]];  // the browser follows it through the tunnel by itself
    }
    case State::kUp:
      try {
        system_.OpenUrl(BrowserAddress(ActiveTarget) + Trail.path());
      } catch (const LaunchError& error) {
        ShowConnectProblem(BrowserNotOpenedMessage(error.what()));
      }
      return;
    case State::kNasUnreachable:
      // The SSH side works: the tunnel stays for another try, or until close.
      break;
    case State::kClosed:
      // Already gone by itself: nothing to end, and the next Connect starts afresh.
      SEInfo.reset();
      PlinkStarted = false;
      break;
    case State::kExited:
    case State::kTimedOut:
    case State::kPortTaken:
    case State::kInputUnread:
      EndTunnel();
      break;
  }
  ShowConnectProblem(DescribeTunnelFailure(outcome, ActiveTarget, ActiveLogin,
                                           SettingsFileName(system_.ProgramPath())));
}

void TForm1::ShowConnectProblem(const std::string& message) {
  view_.ShowError(ConnectCaption(), message);
}

void TForm1::EndTunnel() {
  if (!SEInfo) return;
  const IProcess* ended = SEInfo.get();
  Ending.push_back(std::move(SEInfo));
  PlinkStarted = false;
  view_.SetBusy(false);
  Ending.back()->Terminate(1, TUNNEL_EXIT_WAIT, [this, ended] { TunnelGone(ended); });
}

void TForm1::TunnelGone(const IProcess* ended) {
  std::erase_if(Ending, [ended](const std::unique_ptr<IProcess>& p) { return p.get() == ended; });
  if (!Ending.empty() || !Waiting) return;
  TunnelRequest request = std::move(*Waiting);
  Waiting.reset();
  view_.SetBusy(false);
  // The rest of the Connect that waited, run as its own handler.
  RunHandler([&] { PlinkStarted = StartLaunch(std::move(request)); });
}

void TForm1::TrustHost() {
  const std::string caption = RegisterHostCaption();
  Secret typed(std::move(RaspiData.PW));
  ScriptRequest request;
  try {
    request = RegistrationLaunch(RaspiData.Host_IP, RaspiData.Username, std::move(typed),
                                 ResolveLogin(), TempDir);
  } catch (const Failure& refused) {
    view_.ShowError(caption, refused.what());
    return;
  }
  // The script runs the tool: both must be there, and be ours.
  DeployUnlessCurrent(PLINK_RESOURCE, EXE_PLINK_FILENAME);
  DeployUnlessCurrent(SCRIPT_RESOURCE, SCRIPT_PLINK_FILENAME);
  try {
    system_.RunScript(std::move(request));
  } catch (const LaunchError& error) {
    view_.ShowError(caption, ScriptNotStartedMessage(error.what()));
  }
}

void TForm1::EntpackeRessource(const std::string& NameRessource, const std::string& DestFileName) {
  const std::optional<std::string_view> data = system_.Resource(NameRessource);
  if (!data) throw Failure(ResourceNotFoundMessage(NameRessource));
  const std::string path = TempDir + DestFileName;
  try {
    system_.SaveFile(path, *data, ISystem::Durability::kScratch);
  } catch (const OsError& error) {
    if (error.stage() == OsError::Stage::kWrite) throw Failure(StreamWriteErrorMessage());
    throw Failure(CreateFileFailedMessage(path, error.what()));
  }
}

// A file already there is kept only when it is exactly ours: a half-written or foreign file under
// the tool's name would otherwise be run at every Connect.
void TForm1::DeployUnlessCurrent(const std::string& NameRessource,
                                 const std::string& DestFileName) {
  const std::string path = TempDir + DestFileName;
  const std::optional<ISystem::FileStamp> before = system_.Stamp(path);
  const auto known = Verified.find(path);
  if (before && known != Verified.end() && known->second == *before) return;
  Verified.erase(path);

  const std::optional<std::string_view> data = system_.Resource(NameRessource);
  bool current = false;
  if (data) {
    std::optional<std::string> existing;
    try {
      existing = system_.LoadFile(path);
    } catch (const OsError&) {
      // Unreadable counts as different; writing it then reports why.
    }
    current = existing && *existing == *data;
  }
  if (!current) EntpackeRessource(NameRessource, DestFileName);
  if (const std::optional<ISystem::FileStamp> after = system_.Stamp(path)) Verified[path] = *after;
}

// The key file and host-key pins of the settings file, checked before anything starts. A relative
// key file lies beside the settings file, which is in the current directory.
Login TForm1::ResolveLogin() const {
  Login login;
  login.hostkeys = ParseHostKeys(Logins.hostkey);
  login.hostkey_entry = Logins.hostkey;
  if (Logins.keyfile.empty()) return login;
  login.keyfile = system_.FullPath(Logins.keyfile);
  // Windows opens a file on another computer by signing in there with the user's own account:
  // its password hash goes to that host. So nothing opens, or even looks for, such a file. A path
  // that is still relative depends on a current directory that may itself be a share.
  const PathPlace place = ClassifyPath(login.keyfile);
  if (place.kind != PathPlace::Kind::kDrive || system_.NetworkDrive(place.drive)) {
    throw Failure(KeyFileNotLocalMessage(login.keyfile));
  }
  std::optional<std::string> content;
  try {
    content = system_.LoadFile(login.keyfile);
  } catch (const OsError& error) {
    throw Failure(KeyFileUnreadableMessage(login.keyfile, error.what()));
  }
  if (!content) throw Failure(KeyFileMissingMessage(login.keyfile));
  const KeyFormat format = InspectKeyFile(*content);
  login.key_comment = KeyComment(*content);
  WipeString(*content);  // it may hold a key without a passphrase
  if (format != KeyFormat::kPuttyPlain && format != KeyFormat::kPuttyEncrypted) {
    throw Failure(KeyFileFormatMessage(login.keyfile, format));
  }
  login.key_encrypted = format == KeyFormat::kPuttyEncrypted;
  return login;
}

void TForm1::ReadIni() {
  const std::string name = SettingsFileName(system_.ProgramPath());
  const IniDocument ini = OpenSettings(system_, name);
  RaspiData.Host_IP = Trim(ini.Read(kSettingsSection, kKeyIp, ""));
  RaspiData.Username = Trim(ini.Read(kSettingsSection, kKeyUsername, ""));
  Target.nasip = Trim(ini.Read(kSettingsSection, kKeyNasIp, ""));
  Target.nasport = Trim(ini.Read(kSettingsSection, kKeyNasPort, ""));
  Target.nasscheme = Trim(ini.Read(kSettingsSection, kKeyNasScheme, ""));
  Target.localport = Trim(ini.Read(kSettingsSection, kKeyLocalPort, ""));
  Logins.keyfile = Trim(ini.Read(kSettingsSection, kKeyKeyFile, ""));
  Logins.hostkey = Trim(ini.Read(kSettingsSection, kKeyHostKey, ""));
}

void TForm1::WriteIni() {
  const std::string name = SettingsFileName(system_.ProgramPath());
  IniDocument ini = OpenSettings(system_, name);
  // Each value is saved on its own, so a failure on the second leaves the first one saved.
  const auto save = [&](const char* key, const std::string& value) {
    ini.Write(kSettingsSection, key, Trim(value));
    try {
      system_.SaveFile(name, ini.Serialize(), ISystem::Durability::kFlushed);
    } catch (const OsError& error) {
      throw Failure(CreateFileFailedMessage(name, error.what()));
    }
  };
  save(kKeyIp, RaspiData.Host_IP);
  save(kKeyUsername, RaspiData.Username);
}

}  // namespace kestrune
