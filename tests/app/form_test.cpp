// The window logic's show, close, Connect and Register Host sequences against fake window and
// system.
#include "app/form.h"

#include <algorithm>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <tuple>

#include "base/messages.h"
#include "base/text.h"
#include "fakes/fakes.h"
#include "sshtool/plink.h"

namespace kestrune::testing {
namespace {

using ::testing::ElementsAre;

const std::string kTemp = "C:\\Users\\me\\Temp\\";
const std::string kTool = kTemp + "plink_qv.exe";
const std::string kScript = kTemp + "plink_script.bat";
const std::string kIni = "Kestrune.ini";
// The fake system's reason when it refuses a file or a launch.
const std::string kDenied = "Error 5: Access is denied.";

// A window, a system and their shared log of their own, for one row of a table of cases.
struct Rig {
  explicit Rig(const FakeSystem& like) {
    system.env = like.env;
    system.resources = like.resources;
  }
  Log log;
  FakeView view{log};
  FakeSystem system{log};
  TForm1 form{view, system};
};

// Tells the window that every tunnel it ended so far has gone, as the platform does once each
// has: from copies, since what runs may end another.
void Gone(FakeSystem& system) {
  const std::vector<std::function<void()>> gone = std::move(system.gone);
  system.gone.clear();
  for (const std::function<void()>& run : gone) run();
}

class FormTest : public ::testing::Test {
 protected:
  FormTest() {
    system.env["TEMP"] = "C:\\Users\\me\\Temp";
    system.resources["PLINK"] = std::string("MZ tool\0bytes", 13);
    system.resources["PLINK_SCRIPT"] = "echo off\r\n";
  }

  // Runs the show sequence and forgets what it logged.
  void Shown() {
    form.FormShow();
    log.clear();
  }

  void Type(const std::string& ip, const std::string& user, const std::string& password) {
    view.texts[Edit::kIP] = ip;
    view.texts[Edit::kUser] = user;
    view.texts[Edit::kPassword] = password;
  }

  Log log;
  FakeView view{log};
  FakeSystem system{log};
  TForm1 form{view, system};
};

// The tunnel's forward, as -L gives it to plink.
std::string ForwardOf(const TunnelRequest& request) {
  const auto at = std::find(request.options.begin(), request.options.end(), "-L");
  return at != request.options.end() && at + 1 != request.options.end() ? *(at + 1) : "";
}

TEST_F(FormTest, ShowFillsEditsFocusesPasswordAndDeploysBothFiles) {
  system.files[kIni] = "[raspi]\r\nip= 10.0.0.7 \r\nusername=pi\r\n";
  form.FormShow();
  EXPECT_THAT(log, ElementsAre("show eIP=10.0.0.7", "show eUser=pi", "focus ePassword",
                               "write " + kTool, "write " + kScript));
  EXPECT_EQ(system.files[kTool], system.resources["PLINK"]);
  EXPECT_EQ(system.files[kScript], system.resources["PLINK_SCRIPT"]);
  EXPECT_EQ(system.saved_as[kTool], ISystem::Durability::kScratch);
  EXPECT_EQ(system.saved_as[kScript], ISystem::Durability::kScratch);
  EXPECT_EQ(form.TempDirectory(), kTemp);
  EXPECT_TRUE(form.Data().PW.empty());
  EXPECT_TRUE(view.errors.empty());
}

TEST_F(FormTest, FocusMovesOnlyWhenAddressAndUserAreBothKnown) {
  struct Case {
    const char* ini;
    bool focus;
  } cases[] = {
      {"", false},
      {"[raspi]\r\nip=10.0.0.7\r\n", false},
      {"[raspi]\r\nusername=pi\r\n", false},
      {"[raspi]\r\nip=\"  \"\r\nusername=pi\r\n", false},  // blanks only count as empty
      {"[raspi]\r\nip=10.0.0.7\r\nusername=pi\r\n", true},
  };
  for (const Case& c : cases) {
    Rig rig(system);
    auto& [case_log, case_view, case_system, case_form] = rig;
    if (*c.ini) case_system.files[kIni] = c.ini;
    case_form.FormShow();
    EXPECT_EQ(case_view.focus.has_value(), c.focus) << c.ini;
  }
}

TEST(TempDirTest, FollowsTempThenTmpAndEndsInASeparator) {
  struct Case {
    std::optional<std::string> temp, tmp;
    std::string expected;
  } cases[] = {
      {"C:\\T", "C:\\X", "C:\\T\\"},
      {"C:\\T\\", std::nullopt, "C:\\T\\"},
      {"C:/T/", std::nullopt, "C:/T/"},
      {"", "C:\\X", "C:\\X\\"},
      {std::nullopt, "D:\\Tmp dir", "D:\\Tmp dir\\"},
      {std::nullopt, std::nullopt, "\\"},
      {"", "", "\\"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ResolveTempDir(c.temp, c.tmp), c.expected)
        << c.temp.value_or("<unset>") << " / " << c.tmp.value_or("<unset>");
  }
}

TEST_F(FormTest, DeploymentWritesOnlyWhatIsMissingOrDifferent) {
  struct Case {
    const char* name;
    std::optional<std::string> tool, script;
    std::vector<std::string> writes;
  } cases[] = {
      {"both missing", std::nullopt, std::nullopt, {"write " + kTool, "write " + kScript}},
      {"both current", system.resources["PLINK"], system.resources["PLINK_SCRIPT"], {}},
      {"only script missing", system.resources["PLINK"], std::nullopt, {"write " + kScript}},
      {"tool truncated",
       std::string("MZ to"),
       system.resources["PLINK_SCRIPT"],
       {"write " + kTool}},
      {"foreign tool",
       std::string("MZ other bytes"),
       system.resources["PLINK_SCRIPT"],
       {"write " + kTool}},
  };
  for (const Case& c : cases) {
    system.files.clear();
    if (c.tool) system.files[kTool] = *c.tool;
    if (c.script) system.files[kScript] = *c.script;
    log.clear();
    form.FormShow();
    std::vector<std::string> writes;
    for (const std::string& line : log) {
      if (line.rfind("write ", 0) == 0) writes.push_back(line);
    }
    EXPECT_EQ(writes, c.writes) << c.name;
    EXPECT_EQ(system.files[kTool], system.resources["PLINK"]) << c.name;
    EXPECT_EQ(system.files[kScript], system.resources["PLINK_SCRIPT"]) << c.name;
  }
}

TEST_F(FormTest, UnreadableToolIsReplaced) {
  system.files[kTool] = "locked";
  system.unreadable.insert(kTool);
  form.FormShow();
  EXPECT_TRUE(view.errors.empty());
  EXPECT_EQ(system.files[kTool], system.resources["PLINK"]);
}

TEST_F(FormTest, AFailingShowStepEndsTheSequenceThere) {
  struct Case {
    const char* name;
    std::function<void(FakeSystem&)> arrange;
    std::string message;
    std::vector<std::string> log;
  } cases[] = {
      {"settings unreadable",
       [](FakeSystem& s) {
         s.files[kIni] = "[raspi]";
         s.unreadable.insert(kIni);
       },
       OpenFileFailedMessage(kIni, kDenied),
       {}},
      {"tool resource missing",
       [](FakeSystem& s) { s.resources.erase("PLINK"); },
       ResourceNotFoundMessage("PLINK"),
       {"show eIP=", "show eUser="}},
      {"tool cannot be created",
       [](FakeSystem& s) { s.write_failures[kTool] = OsError::Stage::kCreate; },
       CreateFileFailedMessage(kTool, kDenied),
       {"show eIP=", "show eUser=", "failed write " + kTool}},
      {"disk full while writing the tool",
       [](FakeSystem& s) { s.write_failures[kTool] = OsError::Stage::kWrite; },
       StreamWriteErrorMessage(),
       {"show eIP=", "show eUser=", "failed write " + kTool}},
      {"script resource missing",
       [](FakeSystem& s) { s.resources.erase("PLINK_SCRIPT"); },
       ResourceNotFoundMessage("PLINK_SCRIPT"),
       {"show eIP=", "show eUser=", "write " + kTool}},
  };
  for (const Case& c : cases) {
    Rig rig(system);
    auto& [case_log, case_view, case_system, case_form] = rig;
    c.arrange(case_system);
    case_form.FormShow();
    EXPECT_THAT(case_view.errors, ElementsAre(c.message)) << c.name;
    case_log.pop_back();  // the error report itself
    EXPECT_EQ(case_log, c.log) << c.name;
    EXPECT_FALSE(case_system.files.count(kScript)) << c.name;
  }
}

TEST_F(FormTest, EditsAreTakenTrimmedOnlyWhenAButtonIsPressed) {
  system.files[kIni] = "[raspi]\r\nip=old\r\nusername=olduser\r\n";
  Shown();
  Type("  new-host\t", "\x01user ", " pass word ");
  form.bTrustClick();
  EXPECT_EQ(form.Data().Host_IP, "new-host");
  EXPECT_EQ(form.Data().Username, "user");
  ASSERT_EQ(system.scripts.size(), 1u);
  EXPECT_EQ(system.scripts[0].password.view(), "pass word");
  EXPECT_TRUE(form.Data().PW.empty())
      << "the password stays in the window after it was handed over";

  Type("typed-later", "nobody", "");
  form.FormClose();
  EXPECT_EQ(system.files[kIni], "[raspi]\r\nip=new-host\r\nusername=user\r\n");
}

TEST_F(FormTest, CloseWithoutButtonsSavesWhatWasRead) {
  system.files[kIni] = "[raspi]\r\nip=10.0.0.7\r\nusername=pi\r\n";
  Shown();
  Type("typed", "typed", "typed");
  form.FormClose();
  EXPECT_EQ(system.files[kIni], "[raspi]\r\nip=10.0.0.7\r\nusername=pi\r\n");
  EXPECT_THAT(
      log, ElementsAre("delete " + kScript, "delete " + kTool, "write " + kIni, "write " + kIni));
}

TEST_F(FormTest, CloseEndsTheTunnelBeforeDeletingAndCreatesTheSettingsFile) {
  Shown();
  Type("10.0.0.7", "pi", "secret");
  form.bConnectClick();
  log.clear();
  form.FormClose();
  // Closing never waits for the tunnel to go: the window closes at once.
  EXPECT_THAT(log, ElementsAre("terminate 1 wait 0", "delete " + kScript, "delete " + kTool,
                               "write " + kIni, "write " + kIni));
  EXPECT_FALSE(system.tunnel_alive);
  EXPECT_EQ(system.files[kIni], "[raspi]\r\nip=10.0.0.7\r\nusername=pi\r\n");
  EXPECT_EQ(system.saved_as[kIni], ISystem::Durability::kFlushed);
}

TEST_F(FormTest, CloseSkipsFilesThatAreGone) {
  Shown();
  system.files.erase(kScript);
  form.FormClose();
  EXPECT_THAT(log, ElementsAre("delete " + kTool, "write " + kIni, "write " + kIni));
  EXPECT_EQ(system.files[kIni], "[raspi]\r\nip=\r\nusername=\r\n");
}

TEST_F(FormTest, SettingsThatCannotBeSavedAreReportedAfterTheCleanUp) {
  system.files[kIni] = "[raspi]\r\nip=a\r\nusername=b\r\n";
  Shown();
  system.write_failures[kIni] = OsError::Stage::kCreate;
  form.FormClose();
  EXPECT_THAT(view.errors, ElementsAre(CreateFileFailedMessage(kIni, kDenied)));
  EXPECT_THAT(log, ElementsAre("delete " + kScript, "delete " + kTool, "failed write " + kIni,
                               "error " + CreateFileFailedMessage(kIni, kDenied)));
  EXPECT_EQ(system.files[kIni], "[raspi]\r\nip=a\r\nusername=b\r\n");
}

TEST_F(FormTest, TheSessionsEndRunsTheCloseSequenceOnceAndShowsNoBox) {
  struct Case {
    const char* name;
    bool save_fails;
    bool session_first;  // else the window was closed first, and the session ends after
  } cases[] = {
      {"session ends", false, true},
      {"session ends, the settings cannot be saved", true, true},
      {"window closed, then the session ends", false, false},
  };
  for (const Case& c : cases) {
    Rig rig(system);
    auto& [case_log, case_view, case_system, case_form] = rig;
    case_system.files[kIni] = "[raspi]\r\nip=old\r\nusername=old\r\n";
    case_form.FormShow();
    case_view.texts = {{Edit::kIP, "10.0.0.7"}, {Edit::kUser, "pi"}, {Edit::kPassword, "pw"}};
    case_form.bConnectClick();
    if (c.save_fails) case_system.write_failures[kIni] = OsError::Stage::kCreate;
    case_log.clear();

    if (c.session_first) {
      case_form.SessionEnding();
    } else {
      case_form.FormClose();
    }
    const std::string saved = c.save_fails ? "failed write " + kIni : "write " + kIni;
    std::vector<std::string> expected{"terminate 1 wait 0", "delete " + kScript, "delete " + kTool,
                                      saved};
    if (!c.save_fails) expected.push_back(saved);  // each value is saved on its own
    EXPECT_EQ(case_log, expected) << c.name;
    EXPECT_FALSE(case_system.tunnel_alive) << c.name;
    EXPECT_EQ(case_system.files[kIni], c.save_fails ? "[raspi]\r\nip=old\r\nusername=old\r\n"
                                                    : "[raspi]\r\nip=10.0.0.7\r\nusername=pi\r\n")
        << c.name;
    EXPECT_TRUE(case_view.errors.empty()) << c.name << ": " << case_view.errors.at(0);
    EXPECT_TRUE(case_view.problems.empty()) << c.name;

    // What follows (the session's end, a WM_CLOSE, a WM_DESTROY) finds the sequence done.
    case_log.clear();
    case_form.SessionEnding();
    case_form.FormClose();
    EXPECT_TRUE(case_log.empty()) << c.name << ": " << case_log.at(0);
  }
}

TEST_F(FormTest, SettingsFileIsNamedAfterTheProgram) {
  system.program_path = "Z:\\apps\\tunnel.b.exe";
  system.files["tunnel.b.ini"] = "[raspi]\r\nip=h\r\nusername=u\r\n";
  form.FormShow();
  EXPECT_EQ(form.Data().Host_IP, "h");
  // What the NAS's redirect asks to change is named in that file.
  Type("10.0.0.7", "pi", "pw");
  form.bConnectClick();
  system.settled(
      TunnelOutcome{TunnelOutcome::State::kRedirected, 0, "", "", "http://192.168.42.3:8080/"});
  EXPECT_THAT(view.problems,
              ElementsAre(RedirectOutOfReachMessage("http://192.168.42.3:8080/", false,
                                                    "tunnel.b.ini", MAX_REDIRECT_HOPS)));
  form.FormClose();
  EXPECT_TRUE(system.files.count("tunnel.b.ini"));
  EXPECT_FALSE(system.files.count(kIni));
}

TEST_F(FormTest, ConnectStartsAHiddenTunnelAndOpensTheBrowserOnceItIsUp) {
  Shown();
  Type("10.0.0.7", "pi", "p w");
  form.bConnectClick();
  ASSERT_EQ(system.tunnels.size(), 1u);
  const TunnelRequest& request = system.tunnels[0];
  EXPECT_EQ(request.program, kTool);
  EXPECT_EQ(request.directory, kTemp);
  EXPECT_THAT(request.options,
              ElementsAre("-load", "kestrune:no-such-session", "-ssh", "-no-trivial-auth", "-batch",
                          "-v", "-legacy-stdio-prompts", "-L", "9999:192.168.42.2:80", "-N"));
  EXPECT_THAT(request.destination, ElementsAre("-P", "22", "-l", "pi", "10.0.0.7"));
  EXPECT_EQ(request.password.view(), "p w");
  EXPECT_EQ(request.local_port, 9999);
  EXPECT_EQ(request.probe.kind, NasProbe::Kind::kHttp);
  // The NAS is asked for the page as the browser will ask for it, with the Host it sends.
  EXPECT_EQ(request.probe.host_header, "127.0.0.1:9999");
  EXPECT_EQ(request.probe.path, "/");
  EXPECT_TRUE(form.TunnelStarted());
  EXPECT_TRUE(view.busy);
  EXPECT_THAT(log, ElementsAre("start " + kTool));  // no browser before the NAS answers

  system.settled(TunnelOutcome{TunnelOutcome::State::kUp, 0, ""});
  EXPECT_FALSE(view.busy);
  EXPECT_THAT(log, ElementsAre("start " + kTool, "open http://127.0.0.1:9999"));
  EXPECT_TRUE(system.tunnel_alive);
}

TEST_F(FormTest, TheSettingsFileCanPointTheTunnelElsewhere) {
  system.files[kIni] =
      "[raspi]\r\nip=nas-gw:2222\r\nusername=pi\r\nnasip=[fd00::3]\r\nnasport=5001\r\n"
      "NASSCHEME=https\r\nlocalport=19999\r\n";
  Shown();
  Type("[fd00::1]:2200", "pi", "pw");
  form.bConnectClick();
  ASSERT_EQ(system.tunnels.size(), 1u);
  EXPECT_THAT(system.tunnels[0].options,
              ElementsAre("-load", "kestrune:no-such-session", "-ssh", "-no-trivial-auth", "-batch",
                          "-v", "-legacy-stdio-prompts", "-L", "19999:[fd00::3]:5001", "-N"));
  EXPECT_THAT(system.tunnels[0].destination, ElementsAre("-P", "2200", "-l", "pi", "fd00::1"));
  EXPECT_EQ(system.tunnels[0].local_port, 19999);
  EXPECT_EQ(system.tunnels[0].probe.kind, NasProbe::Kind::kTls);
  system.settled(TunnelOutcome{TunnelOutcome::State::kUp, 0, ""});
  EXPECT_EQ(log.back(), "open https://127.0.0.1:19999");

  // The target entries are read, never written: the save keeps them as they were.
  form.FormClose();
  EXPECT_EQ(system.files[kIni],
            "[raspi]\r\nip=[fd00::1]:2200\r\nusername=pi\r\nnasip=[fd00::3]\r\nnasport=5001\r\n"
            "NASSCHEME=https\r\nlocalport=19999\r\n");
}

TEST_F(FormTest, TheKeyFileAndHostKeyPinsComeFromTheSettingsFile) {
  const std::string pin = "SHA256:HnS2LbRr0lBFYhVbrPJkxK8DmjP4Gy30bwg2JZeyyXc";
  const std::string ini =
      "[raspi]\r\nip=h\r\nusername=pi\r\nkeyfile=keys\\pi.ppk\r\nhostkey=" + pin + "\r\n";
  system.files[kIni] = ini;
  system.files["C:\\Users\\me\\keys\\pi.ppk"] =
      "PuTTY-User-Key-File-3: ssh-ed25519\r\nEncryption: aes256-cbc\r\nComment: pi@nas\r\n";
  Shown();
  Type("h", "pi", "passphrase");
  form.bConnectClick();
  ASSERT_EQ(system.tunnels.size(), 1u);
  // A relative key file lies beside the settings file, in the current directory.
  EXPECT_THAT(system.tunnels[0].options,
              ElementsAre("-load", "kestrune:no-such-session", "-ssh", "-no-trivial-auth", "-v",
                          "-legacy-stdio-prompts", "-L", "9999:192.168.42.2:80", "-N", "-noagent",
                          "-i", "C:\\Users\\me\\keys\\pi.ppk", "-hostkey", pin));
  EXPECT_EQ(system.tunnels[0].passphrase.view(), "passphrase");
  // The passphrase is typed only at the prompt that names this key.
  EXPECT_EQ(system.tunnels[0].key_comment, "pi@nas");
  EXPECT_TRUE(system.tunnels[0].password.empty());
  EXPECT_TRUE(form.Data().PW.empty()) << "the passphrase stays in the window after Connect";

  // A pin that does not match names the entry as written.
  system.settled(TunnelOutcome{TunnelOutcome::State::kExited, 1,
                               "FATAL ERROR: Host key not in manually configured list\r\n"});
  EXPECT_EQ(view.problems.back(), HostKeyNotPinnedMessage(pin));

  // Read, never written: the save keeps both entries as they were.
  form.FormClose();
  EXPECT_EQ(system.files[kIni], ini);
}

TEST_F(FormTest, ACommandLineTooLongForWindowsIsAConnectMessage) {
  system.files[kIni] = "[raspi]\r\nnasip=" + std::string(33000, 'n') + "\r\n";
  Shown();
  Type("h", "pi", "pw");
  form.bConnectClick();
  EXPECT_TRUE(view.errors.empty()) << "the generic error box came";
  ASSERT_EQ(view.problems.size(), 1u);
  EXPECT_THAT(view.problems[0], ::testing::StartsWith("The command line would be "));
  EXPECT_TRUE(system.tunnels.empty());
}

TEST_F(FormTest, AKeyFileOrPinThatCannotBeUsedStartsNothing) {
  const std::string keyfile = "C:\\Users\\me\\id";
  struct Case {
    const char* name;
    std::string entries;
    std::optional<std::string> key;  // the key file's content; none: no such file
    bool unreadable;
    std::string message;
  } cases[] = {
      {"missing", "keyfile=id", std::nullopt, false, KeyFileMissingMessage(keyfile)},
      {"unreadable", "keyfile=id", "x", true, KeyFileUnreadableMessage(keyfile, kDenied)},
      {"OpenSSH", "keyfile=id", "-----BEGIN OPENSSH PRIVATE KEY-----\n", false,
       KeyFileFormatMessage(keyfile, KeyFormat::kOpenSsh)},
      {"PEM", "keyfile=id", "-----BEGIN RSA PRIVATE KEY-----\n", false,
       KeyFileFormatMessage(keyfile, KeyFormat::kPem)},
      {"hostkey", "hostkey=yes", std::nullopt, false, HostKeyEntryMessage("yes")},
  };
  for (const Case& c : cases) {
    Rig rig(system);
    rig.system.files[kIni] = "[raspi]\r\n" + c.entries + "\r\n";
    if (c.key) rig.system.files[keyfile] = *c.key;
    if (c.unreadable) rig.system.unreadable.insert(keyfile);
    rig.form.FormShow();
    rig.view.texts[Edit::kIP] = "h";
    rig.view.texts[Edit::kUser] = "pi";
    rig.view.texts[Edit::kPassword] = "pw";
    rig.log.clear();
    rig.form.bConnectClick();
    rig.form.bTrustClick();
    EXPECT_THAT(rig.log,
                ElementsAre("problem Connect: " + c.message, "problem Register Host: " + c.message))
        << c.name;
    EXPECT_TRUE(rig.system.tunnels.empty()) << c.name;
    EXPECT_TRUE(rig.system.scripts.empty()) << c.name;
  }
}

TEST_F(FormTest, AKeyFileOnAnotherComputerIsNeitherOpenedNorLookedFor) {
  const std::string key = "PuTTY-User-Key-File-3: ssh-ed25519\r\nEncryption: none\r\n";
  struct Case {
    const char* name;
    std::string entry;
    std::string current_directory;
    std::string resolved;  // the path the message names, and the one that must not be opened
    bool refused;
  } cases[] = {
      {"share", "\\\\nas\\keys\\pi.ppk", "C:\\Users\\me\\", "\\\\nas\\keys\\pi.ppk", true},
      {"share with slashes", "//nas/keys/pi.ppk", "C:\\Users\\me\\", "//nas/keys/pi.ppk", true},
      {"long share", "\\\\?\\UNC\\nas\\keys\\pi.ppk", "C:\\", "\\\\?\\UNC\\nas\\keys\\pi.ppk",
       true},
      {"pipe", "\\\\.\\pipe\\pi.ppk", "C:\\", "\\\\.\\pipe\\pi.ppk", true},
      {"mapped network drive", "N:\\keys\\pi.ppk", "C:\\", "N:\\keys\\pi.ppk", true},
      {"long path on a mapped drive", "\\\\?\\n:\\pi.ppk", "C:\\", "\\\\?\\n:\\pi.ppk", true},
      {"relative, in a folder on a share", "pi.ppk", "\\\\nas\\home\\", "\\\\nas\\home\\pi.ppk",
       true},
      {"relative, in a folder on a mapped drive", "pi.ppk", "N:\\home\\", "N:\\home\\pi.ppk", true},
      {"local drive", "D:\\keys\\pi.ppk", "C:\\", "D:\\keys\\pi.ppk", false},
      {"long path on a local drive", "\\\\?\\C:\\keys\\pi.ppk", "C:\\", "\\\\?\\C:\\keys\\pi.ppk",
       false},
  };
  for (const Case& c : cases) {
    Rig rig(system);
    rig.system.files[kIni] = "[raspi]\r\nip=h\r\nusername=pi\r\nkeyfile=" + c.entry + "\r\n";
    rig.system.current_directory = c.current_directory;
    rig.system.network_drives = {'N'};
    rig.system.files[c.resolved] = key;
    rig.form.FormShow();
    rig.view.texts[Edit::kPassword] = "pw";
    rig.system.loads.clear();
    rig.system.looked_up.clear();
    rig.form.bConnectClick();
    rig.form.bTrustClick();
    const bool opened =
        std::count(rig.system.loads.begin(), rig.system.loads.end(), c.resolved) +
            std::count(rig.system.looked_up.begin(), rig.system.looked_up.end(), c.resolved) >
        0;
    EXPECT_EQ(opened, !c.refused) << c.name;
    if (c.refused) {
      const std::string message = KeyFileNotLocalMessage(c.resolved);
      EXPECT_THAT(rig.view.problems, ElementsAre(message, message)) << c.name;
      EXPECT_TRUE(rig.system.tunnels.empty()) << c.name;
      EXPECT_TRUE(rig.system.scripts.empty()) << c.name;
    } else {
      EXPECT_TRUE(rig.view.problems.empty()) << c.name << ": " << rig.view.problems.at(0);
      ASSERT_EQ(rig.system.tunnels.size(), 1u) << c.name;
      EXPECT_THAT(rig.system.tunnels[0].options, ::testing::Contains(c.resolved)) << c.name;
    }
  }
}

TEST_F(FormTest, ConnectRefusesWhatCannotReachPlinkSafelyBeforeAnythingStarts) {
  struct Case {
    const char* name;
    const char* ini;
    const char* ip;
    std::string password;
    std::string message;
  } cases[] = {
      {"option as address", "", "-oProxyCommand=calc", "pw", AddressFieldMessage()},
      {"port out of range", "", "host:99999", "pw", AddressFieldMessage()},
      {"empty address", "", "", "pw", AddressFieldMessage()},
      {"line break in password", "", "host", "a\nb", PasswordCharactersMessage()},
      {"NUL in password", "", "host", std::string("a\0b", 3), PasswordCharactersMessage()},
      {"Ctrl+Z in password", "", "host",
       "a\x1a"
       "b",
       PasswordCharactersMessage()},
      {"local port not a number", "localport=abc\r\n", "host", "pw",
       PortEntryMessage("localport", "abc")},
      {"unknown scheme", "nasscheme=ftp\r\n", "host", "pw", NasSchemeEntryMessage("ftp")},
  };
  for (const Case& c : cases) {
    Rig rig(system);
    auto& [case_log, case_view, case_system, case_form] = rig;
    case_system.files[kIni] = std::string("[raspi]\r\n") + c.ini;
    case_form.FormShow();
    case_view.texts[Edit::kIP] = c.ip;
    case_view.texts[Edit::kUser] = "pi";
    case_view.texts[Edit::kPassword] = c.password;
    case_log.clear();
    case_form.bConnectClick();
    EXPECT_THAT(case_log, ElementsAre("problem Connect: " + c.message)) << c.name;
    EXPECT_FALSE(case_form.TunnelStarted()) << c.name;
    EXPECT_FALSE(case_view.busy) << c.name;
    EXPECT_TRUE(case_view.errors.empty()) << c.name;
  }
}

TEST_F(FormTest, ConnectWritesTheToolAgainWhenItWentMissingOrChanged) {
  Shown();
  Type("10.0.0.7", "pi", "pw");
  for (const std::optional<std::string>& there :
       {std::optional<std::string>(), std::optional<std::string>("MZ other")}) {
    if (there) {
      system.files[kTool] = *there;
    } else {
      system.files.erase(kTool);
    }
    log.clear();
    form.bConnectClick();
    Gone(system);  // the earlier Connect's tool
    EXPECT_THAT(log, ::testing::IsSupersetOf({"write " + kTool, "start " + kTool}));
    EXPECT_EQ(system.files[kTool], system.resources["PLINK"]);
    EXPECT_TRUE(form.TunnelStarted());
  }
}

TEST_F(FormTest, AToolFoundEqualIsReadAgainOnlyOnceItsStampChanged) {
  Shown();
  Type("10.0.0.7", "pi", "pw");
  system.loads.clear();
  // Each Connect after the first starts once the tool before has gone.
  const auto connect = [&] {
    form.bConnectClick();
    Gone(system);
  };
  connect();
  connect();
  EXPECT_TRUE(system.loads.empty());  // written at show, unchanged since

  // Someone else writes the same bytes: read once, found equal, not written.
  system.stamps[kTool] = 1000;
  log.clear();
  connect();
  connect();
  EXPECT_THAT(system.loads, ElementsAre(kTool));
  EXPECT_THAT(log, ::testing::Not(::testing::Contains("write " + kTool)));

  // Changed behind our back, even to a file of the same size: written again.
  system.files[kTool] = std::string(system.files[kTool].size(), 'x');
  system.stamps[kTool] = 1001;
  log.clear();
  connect();
  EXPECT_THAT(log, ::testing::Contains("write " + kTool));
  EXPECT_EQ(system.files[kTool], system.resources["PLINK"]);
}

TEST_F(FormTest, LaunchFailuresAreShownWithTheSystemsReason) {
  Shown();
  Type("10.0.0.7", "pi", "pw");
  system.launch_failure = kDenied;
  form.bConnectClick();
  EXPECT_THAT(view.problems, ElementsAre(ToolNotStartedMessage(kDenied)));
  EXPECT_FALSE(form.TunnelStarted());
  EXPECT_FALSE(view.busy);

  form.bTrustClick();
  EXPECT_EQ(log.back(), "problem Register Host: " + ScriptNotStartedMessage(kDenied));

  system.launch_failure.reset();
  system.browser_failure =
      "Error 1155: No application is associated with the specified file for this operation.";
  form.bConnectClick();
  system.settled(TunnelOutcome{TunnelOutcome::State::kUp, 0, ""});
  EXPECT_EQ(log.back(), "problem Connect: " + BrowserNotOpenedMessage(*system.browser_failure));
  EXPECT_TRUE(form.TunnelStarted());

  // Without a temporary folder the tool cannot be written: the runtime's own report says why.
  system.write_failures[kTool] = OsError::Stage::kCreate;
  system.files.erase(kTool);
  form.bConnectClick();
  Gone(system);
  EXPECT_THAT(view.errors, ElementsAre(CreateFileFailedMessage(kTool, kDenied)));
  EXPECT_FALSE(form.TunnelStarted());
}

TEST_F(FormTest, ConnectRefusesAPortThatIsAlreadyTaken) {
  Shown();
  Type("10.0.0.7", "pi", "pw");
  system.ports_in_use.insert(9999);
  form.bConnectClick();
  EXPECT_TRUE(system.tunnels.empty());
  EXPECT_THAT(view.problems, ElementsAre(PortInUseMessage(9999)));
  EXPECT_FALSE(form.TunnelStarted());
}

TEST_F(FormTest, EachVerdictOfTheTunnelLeavesTheRightState) {
  using State = TunnelOutcome::State;
  struct Case {
    State state;
    const char* output;
    bool ends_tunnel;  // the program ends plink itself
    bool still_started;
    std::string message;
  } cases[] = {
      {State::kExited, "Configured password was not accepted\r\n", true, false,
       PasswordRefusedMessage()},
      {State::kPortTaken, "Local port 9999 forwarding to 192.168.42.2:80 failed: in use\r\n", true,
       false, PortTakenMessage(9999)},
      {State::kNasUnreachable,
       "Forwarded connection refused by remote: Connect failed [open failed]\r\n", false, true,
       NasUnreachableMessage("192.168.42.2:80", "Connect failed [open failed]")},
      {State::kClosed, "FATAL ERROR: Remote side unexpectedly closed network connection\r\n", false,
       false, TunnelClosedMessage(ClosedByHostMessage())},
  };
  for (const Case& c : cases) {
    Rig rig(system);
    auto& [case_log, case_view, case_system, case_form] = rig;
    case_form.FormShow();
    case_view.texts[Edit::kIP] = "10.0.0.7";
    case_form.bConnectClick();
    case_log.clear();
    case_system.settled(TunnelOutcome{c.state, 1, c.output});
    std::vector<std::string> expected;
    if (c.ends_tunnel) expected.push_back("terminate 1 wait 5000");
    expected.push_back("problem Connect: " + c.message);
    EXPECT_EQ(case_log, expected) << c.output;
    EXPECT_EQ(case_form.TunnelStarted(), c.still_started) << c.output;
    EXPECT_FALSE(case_view.busy) << c.output;

    // Close ends a tunnel that still runs, and only then.
    case_log.clear();
    case_form.FormClose();
    EXPECT_EQ(case_log.front() == "terminate 1 wait 0", c.still_started) << c.output;
  }
}

TEST_F(FormTest, ASecondConnectEndsTheEarlierTunnelAndStartsOnceItHasGone) {
  const std::string kStart = "start " + kTool;
  struct Case {
    const char* name;
    bool closed_before;    // the window closes while the earlier tool is still going
    bool port_still_held;  // the earlier tool did not go in time, or another program took the port
    std::vector<std::string> after_gone;
  } cases[] = {
      {"gone", false, false, {kStart}},
      {"port still held",
       false,
       true,
       {"problem Connect: Local port 9999 is already in use by another program."}},
      {"window closed first", true, false, {}},
  };
  for (const Case& c : cases) {
    Rig rig(system);
    auto& [case_log, case_view, case_system, case_form] = rig;
    case_form.FormShow();
    case_view.texts[Edit::kIP] = "10.0.0.7";
    case_view.texts[Edit::kPassword] = "pw";
    case_form.bConnectClick();
    case_system.settled(TunnelOutcome{TunnelOutcome::State::kUp, 0, ""});
    case_log.clear();

    case_form.bConnectClick();
    // The window does not wait for the earlier tool: it ends it and goes on.
    EXPECT_EQ(case_log, std::vector<std::string>{"terminate 1 wait 5000"}) << c.name;
    EXPECT_TRUE(case_view.busy) << c.name;
    EXPECT_FALSE(case_form.TunnelStarted()) << c.name;
    ASSERT_EQ(case_system.gone.size(), 1u) << c.name;

    if (c.closed_before) case_form.FormClose();
    if (c.port_still_held) case_system.ports_in_use.insert(9999);
    case_log.clear();
    Gone(case_system);
    std::vector<std::string> after;
    for (const std::string& line : case_log) {
      if (line.rfind("write ", 0) != 0) after.push_back(line);
    }
    EXPECT_EQ(after, c.after_gone) << c.name;
    const bool started = c.after_gone == std::vector<std::string>{kStart};
    EXPECT_EQ(case_form.TunnelStarted(), started) << c.name;
    EXPECT_EQ(case_view.busy, started) << c.name;
    if (started) {
      EXPECT_EQ(case_system.tunnels.back().password.view(), "pw") << c.name;
      EXPECT_TRUE(case_form.Data().PW.empty()) << c.name;
    }
  }
}

TEST_F(FormTest, TheLatestOfTwoQuickConnectsIsTheOneThatStarts) {
  Shown();
  Type("10.0.0.7", "pi", "first");
  form.bConnectClick();
  system.settled(TunnelOutcome{TunnelOutcome::State::kUp, 0, ""});
  form.bConnectClick();  // waits for the first tool to go
  // Another Connect before it has gone (the Return key, say) replaces the waiting launch.
  Type("10.0.0.8", "pi", "second");
  form.bConnectClick();
  ASSERT_EQ(system.tunnels.size(), 1u);
  log.clear();
  Gone(system);
  EXPECT_THAT(log, ElementsAre("start " + kTool));
  ASSERT_EQ(system.tunnels.size(), 2u);
  EXPECT_EQ(system.tunnels.back().destination.back(), "10.0.0.8");
  EXPECT_EQ(system.tunnels.back().password.view(), "second");
}

// Runs the latest tunnel's report as the platform does: from a copy, since the report may
// start the next tunnel, which replaces the fake's callback.
void Report(FakeSystem& system, TunnelOutcome::State state, const std::string& location = "") {
  const std::function<void(const TunnelOutcome&)> report = system.settled;
  TunnelOutcome outcome;
  outcome.state = state;
  outcome.location = location;
  report(outcome);
}

// Which hops are followed is the trail's rule (tests/sshtool/redirect_test.cpp); here only what
// the window does with each verdict: restart the tunnel, open the browser, or show the box.
TEST_F(FormTest, RedirectsRestartTheTunnelWhereTheTrailLeads) {
  using State = TunnelOutcome::State;
  const std::string kEnd = "terminate 1 wait 5000";
  const std::string kStart = "start " + kTool;
  struct Case {
    const char* name;
    std::vector<std::string> locations;  // each answered by the tunnel the one before led to
    State last;                          // the final tunnel's verdict, if it gets that far
    std::vector<std::string> forwards;   // every tunnel's -L, in order
    std::vector<std::string> probes;     // every tunnel's first page
    std::string opened;                  // the browser's address; "" for none
    std::string problem;                 // the message shown; "" for none
  } cases[] = {
      {"to another port",
       {"http://127.0.0.1:5000/"},
       State::kUp,
       {"9999:192.168.42.2:80", "9999:192.168.42.2:5000"},
       {"/", "/"},
       "http://127.0.0.1:9999/",
       ""},
      {"to https on 443, with a path and a query",
       {"https://localhost/webman/index.cgi?lang=en#top"},
       State::kUp,
       {"9999:192.168.42.2:80", "9999:192.168.42.2:443"},
       {"/", "/webman/index.cgi?lang=en"},
       "https://127.0.0.1:9999/webman/index.cgi?lang=en",
       ""},
      {"within the tunnel's reach",
       {"/login.html"},
       State::kUp,
       {"9999:192.168.42.2:80"},
       {"/"},
       "http://127.0.0.1:9999",
       ""},
      {"to another host",
       {"http://192.168.42.3:8080/"},
       State::kUp,
       {"9999:192.168.42.2:80"},
       {"/"},
       "",
       RedirectOutOfReachMessage("http://192.168.42.3:8080/", false, kIni, MAX_REDIRECT_HOPS)},
      {"there and back",
       {"http://127.0.0.1:5000/", "http://127.0.0.1:80/"},
       State::kUp,
       {"9999:192.168.42.2:80", "9999:192.168.42.2:5000"},
       {"/", "/"},
       "",
       RedirectOutOfReachMessage("http://127.0.0.1:80/", true, kIni, MAX_REDIRECT_HOPS)},
      {"followed to a NAS port that does not answer",
       {"http://127.0.0.1:5000/"},
       State::kNasUnreachable,
       {"9999:192.168.42.2:80", "9999:192.168.42.2:5000"},
       {"/", "/"},
       "",
       NasUnreachableMessage("192.168.42.2:5000", std::nullopt)},
  };
  for (const Case& c : cases) {
    Rig rig(system);
    auto& [case_log, case_view, case_system, case_form] = rig;
    case_form.FormShow();
    case_view.texts[Edit::kIP] = "10.0.0.7";
    case_view.texts[Edit::kUser] = "pi";
    case_view.texts[Edit::kPassword] = "first";
    case_form.bConnectClick();
    // Each restart logs in as the Connect did, whatever the field holds by then.
    case_view.texts[Edit::kPassword] = " again ";
    bool stopped = false;
    for (const std::string& location : c.locations) {
      const std::size_t started = case_system.tunnels.size();
      Report(case_system, State::kRedirected, location);
      Gone(case_system);
      if (case_system.tunnels.size() == started) {
        stopped = true;
        break;
      }
    }
    if (!stopped) Report(case_system, c.last);

    std::vector<std::string> forwards, probes;
    for (const TunnelRequest& request : case_system.tunnels) {
      forwards.push_back(ForwardOf(request));
      probes.push_back(request.probe.path);
      EXPECT_EQ(request.probe.host_header, "127.0.0.1:9999") << c.name;
      EXPECT_EQ(request.password.view(), "first") << c.name;
      EXPECT_EQ(request.destination.back(), "10.0.0.7") << c.name;
    }
    EXPECT_EQ(forwards, c.forwards) << c.name;
    EXPECT_EQ(probes, c.probes) << c.name;
    EXPECT_EQ(case_system.tunnels.back().probe.kind,
              c.forwards.back().ends_with(":443") ? NasProbe::Kind::kTls : NasProbe::Kind::kHttp)
        << c.name;
    // Each restart ends the tunnel before; the last one stays, whatever the verdict.
    std::vector<std::string> lifecycle;
    for (const std::string& line : case_log) {
      if (line == kEnd || line == kStart) lifecycle.push_back(line);
    }
    std::vector<std::string> expected{kStart};
    for (std::size_t i = 1; i < c.forwards.size(); ++i) {
      expected.push_back(kEnd);
      expected.push_back(kStart);
    }
    EXPECT_EQ(lifecycle, expected) << c.name;
    EXPECT_TRUE(case_form.TunnelStarted()) << c.name;
    EXPECT_FALSE(case_view.busy) << c.name;

    std::vector<std::string> opened;
    for (const std::string& line : case_log) {
      if (line.rfind("open ", 0) == 0) opened.push_back(line.substr(5));
    }
    EXPECT_EQ(opened,
              c.opened.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.opened})
        << c.name;
    EXPECT_EQ(case_view.problems,
              c.problem.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.problem})
        << c.name;

    // The next Connect goes where the settings file says again, from the start.
    case_log.clear();
    case_form.bConnectClick();
    Gone(case_system);
    EXPECT_EQ(ForwardOf(case_system.tunnels.back()), "9999:192.168.42.2:80") << c.name;
    EXPECT_EQ(case_system.tunnels.back().probe.path, "/") << c.name;
    Report(case_system, State::kUp);
    EXPECT_EQ(case_log.back(), "open http://127.0.0.1:9999") << c.name;
  }
}

TEST_F(FormTest, ARedirectRestartsWithWhatConnectTookNotWhatRegisterHostReadLater) {
  const std::string pin = "SHA256:HnS2LbRr0lBFYhVbrPJkxK8DmjP4Gy30bwg2JZeyyXc";
  const std::string keyfile = "C:\\Users\\me\\pi.ppk";
  system.files[kIni] = "[raspi]\r\nkeyfile=pi.ppk\r\nhostkey=" + pin + "\r\n";
  system.files[keyfile] = "PuTTY-User-Key-File-3: ssh-ed25519\r\nEncryption: none\r\n";
  Shown();
  Type("10.0.0.7", "pi", "at connect");
  form.bConnectClick();
  // Before the NAS's answer comes, the user types other values and registers another host.
  Type("10.0.0.99", "root", "later");
  form.bTrustClick();
  ASSERT_EQ(system.scripts.size(), 1u);
  system.loads.clear();
  Report(system, TunnelOutcome::State::kRedirected, "http://127.0.0.1:5000/");
  Gone(system);

  ASSERT_EQ(system.tunnels.size(), 2u);
  const TunnelRequest& first = system.tunnels[0];
  const TunnelRequest& restart = system.tunnels[1];
  EXPECT_THAT(restart.destination, ElementsAre("-P", "22", "-l", "pi", "10.0.0.7"));
  EXPECT_EQ(restart.password.view(), "at connect");
  EXPECT_THAT(restart.options,
              ElementsAre("-load", "kestrune:no-such-session", "-ssh", "-no-trivial-auth", "-batch",
                          "-v", "-legacy-stdio-prompts", "-L", "9999:192.168.42.2:5000", "-N",
                          "-noagent", "-i", keyfile, "-hostkey", pin));
  EXPECT_EQ(ForwardOf(first), "9999:192.168.42.2:80");
  EXPECT_TRUE(system.loads.empty()) << "the key file was read again for the restart";

  // The next Connect takes the fields as they are then.
  Report(system, TunnelOutcome::State::kUp);
  form.bConnectClick();
  Gone(system);
  ASSERT_EQ(system.tunnels.size(), 3u);
  EXPECT_THAT(system.tunnels[2].destination, ElementsAre("-P", "22", "-l", "root", "10.0.0.99"));
  EXPECT_EQ(system.tunnels[2].password.view(), "later");
}

TEST_F(FormTest, RegisterHostPassesValuesThroughTheEnvironment) {
  Shown();
  Type(" host:2222 ", "we \"ird\" j\xc3\xbcrgen\\", "pw");
  form.bTrustClick();
  ASSERT_EQ(system.scripts.size(), 1u);
  const ScriptRequest& script = system.scripts[0];
  EXPECT_EQ(script.script, kScript);
  EXPECT_THAT(
      script.environment,
      ElementsAre(
          std::pair<std::string, std::string>{"KESTRUNE_DIR", kTemp},
          std::pair<std::string, std::string>{
              "KESTRUNE_TARGET",
              R"("-load" "kestrune:no-such-session" "-ssh" "-no-trivial-auth" "-P" "2222" "-l" "we \"ird\" j)"
              "\xc3\xbc"
              R"(rgen\\" "host")"}));
  EXPECT_EQ(script.password.view(), "pw");
}

TEST_F(FormTest, RegisterHostWritesMissingFilesAndRefusesUnusableValues) {
  Shown();
  system.files.clear();
  Type("host", "pi", "pw");
  form.bTrustClick();
  EXPECT_THAT(log, ElementsAre("write " + kTool, "write " + kScript, "script " + kScript));

  for (const auto& [ip, password, message] :
       {std::tuple<std::string, std::string, std::string>{"a b", "pw", AddressFieldMessage()},
        {"host", "line\r\nbreak", PasswordCharactersMessage()}}) {
    log.clear();
    Type(ip, "pi", password);
    form.bTrustClick();
    EXPECT_THAT(log, ElementsAre("problem Register Host: " + message)) << ip;
  }
}

}  // namespace
}  // namespace kestrune::testing
