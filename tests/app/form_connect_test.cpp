// Connect: what the tunnel is started with, what is refused before it starts, each verdict
// and what a second Connect does to the first tunnel.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/form_rig.h"
#include "sshtool/plink.h"

namespace kestrune::testing {
namespace {

using ::testing::ElementsAre;

TEST_F(FormTest, ConnectStartsAHiddenTunnelAndOpensTheBrowserOnceItIsUp) {
  Shown();
  Type("10.0.0.7", "pi", "p w");
  form.bConnectClick();
  ASSERT_EQ(launcher.tunnels.size(), 1u);
  const TunnelRequest& request = launcher.tunnels[0];
  EXPECT_EQ(request.program, kTool);
  EXPECT_EQ(request.directory, kTemp);
  EXPECT_THAT(request.options,
              ElementsAre("-load", "kestrune:no-such-session", "-ssh", "-no-trivial-auth", "-batch",
                          "-v", "-legacy-stdio-prompts", "-L", "9999:192.168.42.2:80", "-L",
                          "50123:127.0.0.1:1", "-N"));
  EXPECT_THAT(request.destination, ElementsAre("-P", "22", "-l", "pi", "10.0.0.7"));
  // The link check's forward goes to a port that nothing serves on the SSH host's own loopback.
  EXPECT_EQ(request.check_port, 50123);
  EXPECT_EQ(request.password.view(), "p w");
  EXPECT_EQ(request.local_port, 9999);
  EXPECT_EQ(request.probe.kind, NasProbe::Kind::kHttp);
  // The NAS is asked for the page as the browser will ask for it, with the Host it sends.
  EXPECT_EQ(request.probe.host_header, "127.0.0.1:9999");
  EXPECT_EQ(request.probe.path, "/");
  EXPECT_TRUE(form.TunnelStarted());
  EXPECT_TRUE(view.busy);
  EXPECT_THAT(log, ElementsAre("start " + kTool));  // no browser before the NAS answers

  launcher.settled(TunnelOutcome{TunnelOutcome::State::kUp, 0, ""});
  EXPECT_FALSE(view.busy);
  // Then the trial of its link check, while the link is known to work.
  EXPECT_THAT(log, ElementsAre("start " + kTool, "open http://127.0.0.1:9999", "check"));
  EXPECT_TRUE(launcher.tunnel_alive);
}

TEST_F(FormTest, TheSettingsFileCanPointTheTunnelElsewhere) {
  disk.files[kIni] =
      "[raspi]\r\nip=nas-gw:2222\r\nusername=pi\r\nnasip=[fd00::3]\r\nnasport=5001\r\n"
      "NASSCHEME=https\r\nlocalport=19999\r\n";
  Shown();
  Type("[fd00::1]:2200", "pi", "pw");
  form.bConnectClick();
  ASSERT_EQ(launcher.tunnels.size(), 1u);
  EXPECT_THAT(launcher.tunnels[0].options,
              ElementsAre("-load", "kestrune:no-such-session", "-ssh", "-no-trivial-auth", "-batch",
                          "-v", "-legacy-stdio-prompts", "-L", "19999:[fd00::3]:5001", "-L",
                          "50123:127.0.0.1:1", "-N"));
  EXPECT_THAT(launcher.tunnels[0].destination, ElementsAre("-P", "2200", "-l", "pi", "fd00::1"));
  EXPECT_EQ(launcher.tunnels[0].local_port, 19999);
  EXPECT_EQ(launcher.tunnels[0].probe.kind, NasProbe::Kind::kTls);
  launcher.settled(TunnelOutcome{TunnelOutcome::State::kUp, 0, ""});
  EXPECT_THAT(log, ::testing::Contains("open https://127.0.0.1:19999"));

  // The target entries are read, never written: the save keeps them as they were.
  form.FormClose();
  EXPECT_EQ(disk.files[kIni],
            "[raspi]\r\nip=[fd00::1]:2200\r\nusername=pi\r\nnasip=[fd00::3]\r\nnasport=5001\r\n"
            "NASSCHEME=https\r\nlocalport=19999\r\n");
}

TEST_F(FormTest, TheKeyFileAndHostKeyPinsComeFromTheSettingsFile) {
  const std::string pin = "SHA256:HnS2LbRr0lBFYhVbrPJkxK8DmjP4Gy30bwg2JZeyyXc";
  const std::string ini =
      "[raspi]\r\nip=h\r\nusername=pi\r\nkeyfile=keys\\pi.ppk\r\nhostkey=" + pin + "\r\n";
  disk.files[kIni] = ini;
  disk.files["C:\\Users\\me\\keys\\pi.ppk"] =
      "PuTTY-User-Key-File-3: ssh-ed25519\r\nEncryption: aes256-cbc\r\nComment: pi@nas\r\n";
  Shown();
  Type("h", "pi", "passphrase");
  form.bConnectClick();
  ASSERT_EQ(launcher.tunnels.size(), 1u);
  // A relative key file lies beside the settings file, in the current directory.
  EXPECT_THAT(
      launcher.tunnels[0].options,
      ElementsAre("-load", "kestrune:no-such-session", "-ssh", "-no-trivial-auth", "-v",
                  "-legacy-stdio-prompts", "-L", "9999:192.168.42.2:80", "-L", "50123:127.0.0.1:1",
                  "-N", "-noagent", "-i", "C:\\Users\\me\\keys\\pi.ppk", "-hostkey", pin));
  EXPECT_EQ(launcher.tunnels[0].passphrase.view(), "passphrase");
  // The passphrase is typed only at the prompt that names this key.
  EXPECT_EQ(launcher.tunnels[0].key_comment, "pi@nas");
  EXPECT_TRUE(launcher.tunnels[0].password.empty());
  EXPECT_TRUE(form.Data().PW.empty()) << "the passphrase stays in the window after Connect";

  // A pin that does not match names the entry as written.
  launcher.settled(TunnelOutcome{TunnelOutcome::State::kExited, 1,
                                 "FATAL ERROR: Host key not in manually configured list\r\n"});
  EXPECT_EQ(view.problems.back(), HostKeyNotPinnedMessage(pin));

  // Read, never written: the save keeps both entries as they were.
  form.FormClose();
  EXPECT_EQ(disk.files[kIni], ini);
}

TEST_F(FormTest, ACommandLineTooLongForWindowsIsAConnectMessage) {
  disk.files[kIni] = "[raspi]\r\nnasip=" + std::string(33000, 'n') + "\r\n";
  Shown();
  Type("h", "pi", "pw");
  form.bConnectClick();
  EXPECT_TRUE(view.errors.empty()) << "the generic error box came";
  ASSERT_EQ(view.problems.size(), 1u);
  EXPECT_THAT(view.problems[0], ::testing::StartsWith("The command line would be "));
  EXPECT_TRUE(launcher.tunnels.empty());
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
    FormRig rig;
    rig.disk.files[kIni] = "[raspi]\r\n" + c.entries + "\r\n";
    if (c.key) rig.disk.files[keyfile] = *c.key;
    if (c.unreadable) rig.disk.unreadable.insert(keyfile);
    rig.Shown();
    rig.Type("h", "pi", "pw");
    rig.form.bConnectClick();
    rig.form.bTrustClick();
    EXPECT_THAT(rig.log,
                ElementsAre("problem Connect: " + c.message, "problem Register Host: " + c.message))
        << c.name;
    EXPECT_TRUE(rig.launcher.tunnels.empty()) << c.name;
    EXPECT_TRUE(rig.launcher.scripts.empty()) << c.name;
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
    bool linked = false;  // refused as reached through a link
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
      {"a drive the system cannot tell, or a letter with no drive", "Q:\\pi.ppk", "C:\\",
       "Q:\\pi.ppk", true},
      {"a junction on the way", "C:\\Users\\me\\linked\\keys\\pi.ppk", "C:\\",
       "C:\\Users\\me\\linked\\keys\\pi.ppk", true, true},
      {"the file itself a symbolic link", "C:\\Users\\me\\pi-link.ppk", "C:\\",
       "C:\\Users\\me\\pi-link.ppk", true, true},
      {"local drive", "D:\\keys\\pi.ppk", "C:\\", "D:\\keys\\pi.ppk", false},
      {"a folder named like a link, but longer", "C:\\Users\\me\\linked2\\pi.ppk", "C:\\",
       "C:\\Users\\me\\linked2\\pi.ppk", false},
      {"long path on a local drive", "\\\\?\\C:\\keys\\pi.ppk", "C:\\", "\\\\?\\C:\\keys\\pi.ppk",
       false},
  };
  for (const Case& c : cases) {
    FormRig rig;
    rig.disk.files[kIni] = "[raspi]\r\nip=h\r\nusername=pi\r\nkeyfile=" + c.entry + "\r\n";
    rig.disk.current_directory = c.current_directory;
    rig.disk.network_drives = {'N', 'Q'};
    rig.disk.links = {"C:\\Users\\me\\linked", "C:\\Users\\me\\pi-link.ppk"};
    rig.disk.files[c.resolved] = key;
    rig.Shown();
    rig.Type("h", "pi", "pw");
    rig.disk.loads.clear();
    rig.disk.looked_up.clear();
    rig.form.bConnectClick();
    rig.form.bTrustClick();
    const bool opened =
        std::count(rig.disk.loads.begin(), rig.disk.loads.end(), c.resolved) +
            std::count(rig.disk.looked_up.begin(), rig.disk.looked_up.end(), c.resolved) >
        0;
    EXPECT_EQ(opened, !c.refused) << c.name;
    if (c.refused) {
      const std::string message =
          c.linked ? KeyFileThroughLinkMessage(c.resolved) : KeyFileNotLocalMessage(c.resolved);
      EXPECT_THAT(rig.view.problems, ElementsAre(message, message)) << c.name;
      EXPECT_TRUE(rig.launcher.tunnels.empty()) << c.name;
      EXPECT_TRUE(rig.launcher.scripts.empty()) << c.name;
    } else {
      EXPECT_TRUE(rig.view.problems.empty()) << c.name << ": " << rig.view.problems.at(0);
      ASSERT_EQ(rig.launcher.tunnels.size(), 1u) << c.name;
      EXPECT_THAT(rig.launcher.tunnels[0].options, ::testing::Contains(c.resolved)) << c.name;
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
    FormRig rig;
    rig.disk.files[kIni] = std::string("[raspi]\r\n") + c.ini;
    rig.Shown();
    rig.Type(c.ip, "pi", c.password);
    rig.form.bConnectClick();
    EXPECT_THAT(rig.log, ElementsAre("problem Connect: " + c.message)) << c.name;
    EXPECT_FALSE(rig.form.TunnelStarted()) << c.name;
    EXPECT_FALSE(rig.view.busy) << c.name;
    EXPECT_TRUE(rig.view.errors.empty()) << c.name;
  }
}

TEST_F(FormTest, ConnectWritesTheToolAgainWhenItWentMissingOrChanged) {
  Shown();
  Type("10.0.0.7", "pi", "pw");
  for (const std::optional<std::string>& there :
       {std::optional<std::string>(), std::optional<std::string>("MZ other")}) {
    if (there) {
      disk.files[kTool] = *there;
    } else {
      disk.files.erase(kTool);
    }
    log.clear();
    form.bConnectClick();
    Gone(launcher);  // the earlier Connect's tool
    EXPECT_THAT(log, ::testing::IsSupersetOf({"write " + kTool, "start " + kTool}));
    EXPECT_EQ(disk.files[kTool], env.resources["PLINK"]);
    EXPECT_TRUE(form.TunnelStarted());
  }
}

TEST_F(FormTest, AToolFoundEqualIsReadAgainOnlyOnceItsStampChanged) {
  Shown();
  Type("10.0.0.7", "pi", "pw");
  disk.loads.clear();
  // Each Connect after the first starts once the tool before has gone.
  const auto connect = [&] {
    form.bConnectClick();
    Gone(launcher);
  };
  connect();
  connect();
  EXPECT_TRUE(disk.loads.empty());  // written at show, unchanged since

  // Someone else writes the same bytes: read once, found equal, not written.
  disk.stamps[kTool] = 1000;
  log.clear();
  connect();
  connect();
  EXPECT_THAT(disk.loads, ElementsAre(kTool));
  EXPECT_THAT(log, ::testing::Not(::testing::Contains("write " + kTool)));

  // Changed behind our back, even to a file of the same size: written again.
  disk.files[kTool] = std::string(disk.files[kTool].size(), 'x');
  disk.stamps[kTool] = 1001;
  log.clear();
  connect();
  EXPECT_THAT(log, ::testing::Contains("write " + kTool));
  EXPECT_EQ(disk.files[kTool], env.resources["PLINK"]);
}

TEST_F(FormTest, LaunchFailuresAreShownWithTheSystemsReason) {
  Shown();
  Type("10.0.0.7", "pi", "pw");
  launcher.launch_failure = kDenied;
  form.bConnectClick();
  EXPECT_THAT(view.problems, ElementsAre(ToolNotStartedMessage(kDenied)));
  EXPECT_FALSE(form.TunnelStarted());
  EXPECT_FALSE(view.busy);

  form.bTrustClick();
  EXPECT_EQ(log.back(), "problem Register Host: " + ScriptNotStartedMessage(kDenied));

  launcher.launch_failure.reset();
  launcher.browser_failure =
      "Error 1155: No application is associated with the specified file for this operation.";
  form.bConnectClick();
  launcher.settled(TunnelOutcome{TunnelOutcome::State::kUp, 0, ""});
  EXPECT_THAT(log, ::testing::Contains("problem Connect: " +
                                       BrowserNotOpenedMessage(*launcher.browser_failure)));
  EXPECT_TRUE(form.TunnelStarted());

  // Without a temporary folder the tool cannot be written: the runtime's own report says why.
  // (Another user name, so that Connect starts a new tunnel instead of opening the page.)
  disk.write_failures[kTool] = OsError::Stage::kCreate;
  disk.files.erase(kTool);
  Type("10.0.0.7", "admin", "pw");
  form.bConnectClick();
  Gone(launcher);
  EXPECT_THAT(view.errors, ElementsAre(CreateFileFailedMessage(kTool, kDenied)));
  EXPECT_FALSE(form.TunnelStarted());
  // Nothing waits for that tunnel's verdict: the window stays usable, the next Connect starts.
  form.TimerTick();
  EXPECT_FALSE(view.busy);
  disk.write_failures.clear();
  form.bConnectClick();
  EXPECT_TRUE(form.TunnelStarted());
  EXPECT_TRUE(view.busy);
}

TEST_F(FormTest, ConnectRefusesAPortThatIsAlreadyTaken) {
  Shown();
  Type("10.0.0.7", "pi", "pw");
  launcher.ports_in_use.insert(9999);
  form.bConnectClick();
  EXPECT_TRUE(launcher.tunnels.empty());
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
    FormRig rig;
    rig.Connected("10.0.0.7", "", "");
    rig.launcher.settled(TunnelOutcome{c.state, 1, c.output});
    std::vector<std::string> expected;
    if (c.ends_tunnel) expected.push_back("terminate 1 wait 5000");
    expected.push_back("problem Connect: " + c.message);
    // A tunnel that stays gets the trial of its link check.
    if (c.still_started) expected.push_back("check");
    EXPECT_EQ(rig.log, expected) << c.output;
    EXPECT_EQ(rig.form.TunnelStarted(), c.still_started) << c.output;
    EXPECT_FALSE(rig.view.busy) << c.output;

    // Close ends a tunnel that still runs, and only then.
    rig.log.clear();
    rig.form.FormClose();
    EXPECT_EQ(rig.log.front() == "terminate 1 wait 0", c.still_started) << c.output;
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
    FormRig rig;
    rig.Connected("10.0.0.7", "", "pw");
    rig.launcher.settled(TunnelOutcome{TunnelOutcome::State::kUp, 0, ""});
    rig.log.clear();

    // Another address: the tunnel up is not the one wanted.
    rig.Type("10.0.0.8", "", "pw");
    rig.form.bConnectClick();
    // The window does not wait for the earlier tool: it ends it and goes on.
    EXPECT_EQ(rig.log, std::vector<std::string>{"terminate 1 wait 5000"}) << c.name;
    EXPECT_TRUE(rig.view.busy) << c.name;
    EXPECT_FALSE(rig.form.TunnelStarted()) << c.name;
    ASSERT_EQ(rig.launcher.gone.size(), 1u) << c.name;

    if (c.closed_before) rig.form.FormClose();
    if (c.port_still_held) rig.launcher.ports_in_use.insert(9999);
    rig.log.clear();
    Gone(rig.launcher);
    std::vector<std::string> after;
    for (const std::string& line : rig.log) {
      if (line.rfind("write ", 0) != 0) after.push_back(line);
    }
    EXPECT_EQ(after, c.after_gone) << c.name;
    const bool started = c.after_gone == std::vector<std::string>{kStart};
    EXPECT_EQ(rig.form.TunnelStarted(), started) << c.name;
    EXPECT_EQ(rig.view.busy, started) << c.name;
    if (started) {
      EXPECT_EQ(rig.launcher.tunnels.back().password.view(), "pw") << c.name;
      EXPECT_TRUE(rig.form.Data().PW.empty()) << c.name;
    }
  }
}

TEST_F(FormTest, TheLatestOfTwoQuickConnectsIsTheOneThatStarts) {
  Shown();
  Type("10.0.0.7", "pi", "first");
  form.bConnectClick();
  launcher.settled(TunnelOutcome{TunnelOutcome::State::kUp, 0, ""});
  // Another host: the tunnel up is ended, and this launch waits for it to go.
  Type("10.0.0.8", "pi", "second");
  form.bConnectClick();
  ASSERT_EQ(launcher.gone.size(), 1u);
  // Another Connect before it has gone (the Return key, say) replaces the waiting launch.
  Type("10.0.0.9", "pi", "third");
  form.bConnectClick();
  ASSERT_EQ(launcher.tunnels.size(), 1u);
  log.clear();
  Gone(launcher);
  EXPECT_THAT(log, ElementsAre("start " + kTool));
  ASSERT_EQ(launcher.tunnels.size(), 2u);
  EXPECT_EQ(launcher.tunnels.back().destination.back(), "10.0.0.9");
  EXPECT_EQ(launcher.tunnels.back().password.view(), "third");
  // The replaced launch is gone for good: once the latest is up, nothing else starts.
  launcher.settled(TunnelOutcome{TunnelOutcome::State::kUp, 0, ""});
  Gone(launcher);
  EXPECT_EQ(launcher.tunnels.size(), 2u);
}

}  // namespace
}  // namespace kestrune::testing
