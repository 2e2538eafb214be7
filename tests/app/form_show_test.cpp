// The show sequence: the settings read into the fields, the focus, the tool and the script
// deployed, and a failing step that ends the sequence.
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

TEST_F(FormTest, ShowFillsEditsFocusesPasswordAndDeploysBothFiles) {
  disk.files[kIni] = "[raspi]\r\nip= 10.0.0.7 \r\nusername=pi\r\n";
  form.FormShow();
  EXPECT_THAT(log, ElementsAre("show eIP=10.0.0.7", "show eUser=pi", "focus ePassword",
                               "write " + kTool, "write " + kScript));
  EXPECT_EQ(disk.files[kTool], env.resources["PLINK"]);
  EXPECT_EQ(disk.files[kScript], env.resources["PLINK_SCRIPT"]);
  EXPECT_EQ(disk.saved_as[kTool], IFiles::Durability::kScratch);
  EXPECT_EQ(disk.saved_as[kScript], IFiles::Durability::kScratch);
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
    FormRig rig;
    if (*c.ini) rig.disk.files[kIni] = c.ini;
    rig.form.FormShow();
    EXPECT_EQ(rig.view.focus.has_value(), c.focus) << c.ini;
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
      {"both current", env.resources["PLINK"], env.resources["PLINK_SCRIPT"], {}},
      {"only script missing", env.resources["PLINK"], std::nullopt, {"write " + kScript}},
      {"tool truncated", std::string("MZ to"), env.resources["PLINK_SCRIPT"], {"write " + kTool}},
      {"foreign tool",
       std::string("MZ other bytes"),
       env.resources["PLINK_SCRIPT"],
       {"write " + kTool}},
  };
  for (const Case& c : cases) {
    disk.files.clear();
    if (c.tool) disk.files[kTool] = *c.tool;
    if (c.script) disk.files[kScript] = *c.script;
    log.clear();
    form.FormShow();
    std::vector<std::string> writes;
    for (const std::string& line : log) {
      if (line.rfind("write ", 0) == 0) writes.push_back(line);
    }
    EXPECT_EQ(writes, c.writes) << c.name;
    EXPECT_EQ(disk.files[kTool], env.resources["PLINK"]) << c.name;
    EXPECT_EQ(disk.files[kScript], env.resources["PLINK_SCRIPT"]) << c.name;
  }
}

TEST_F(FormTest, UnreadableToolIsReplaced) {
  disk.files[kTool] = "locked";
  disk.unreadable.insert(kTool);
  form.FormShow();
  EXPECT_TRUE(view.errors.empty());
  EXPECT_EQ(disk.files[kTool], env.resources["PLINK"]);
}

TEST_F(FormTest, AFailingShowStepEndsTheSequenceThere) {
  struct Case {
    const char* name;
    std::function<void(FormRig&)> arrange;
    std::string message;
    std::vector<std::string> log;
  } cases[] = {
      {"settings unreadable",
       [](FormRig& s) {
         s.disk.files[kIni] = "[raspi]";
         s.disk.unreadable.insert(kIni);
       },
       OpenFileFailedMessage(kIni, kDenied),
       {}},
      {"tool resource missing",
       [](FormRig& s) { s.env.resources.erase("PLINK"); },
       ResourceNotFoundMessage("PLINK"),
       {"show eIP=", "show eUser="}},
      {"tool cannot be created",
       [](FormRig& s) { s.disk.write_failures[kTool] = OsError::Stage::kCreate; },
       CreateFileFailedMessage(kTool, kDenied),
       {"show eIP=", "show eUser=", "failed write " + kTool}},
      {"disk full while writing the tool",
       [](FormRig& s) { s.disk.write_failures[kTool] = OsError::Stage::kWrite; },
       StreamWriteErrorMessage(),
       {"show eIP=", "show eUser=", "failed write " + kTool}},
      {"script resource missing",
       [](FormRig& s) { s.env.resources.erase("PLINK_SCRIPT"); },
       ResourceNotFoundMessage("PLINK_SCRIPT"),
       {"show eIP=", "show eUser=", "write " + kTool}},
  };
  for (const Case& c : cases) {
    FormRig rig;
    c.arrange(rig);
    rig.form.FormShow();
    EXPECT_THAT(rig.view.errors, ElementsAre(c.message)) << c.name;
    rig.log.pop_back();  // the error report itself
    EXPECT_EQ(rig.log, c.log) << c.name;
    EXPECT_FALSE(rig.disk.files.count(kScript)) << c.name;
  }
}

TEST_F(FormTest, SettingsFileIsNamedAfterTheProgram) {
  env.program_path = "Z:\\apps\\tunnel.b.exe";
  disk.files["tunnel.b.ini"] = "[raspi]\r\nip=h\r\nusername=u\r\n";
  form.FormShow();
  EXPECT_EQ(form.Data().Host_IP, "h");
  // What the NAS's redirect asks to change is named in that file.
  Type("10.0.0.7", "pi", "pw");
  form.bConnectClick();
  launcher.settled(
      TunnelOutcome{TunnelOutcome::State::kRedirected, 0, "", "", "http://192.168.42.3:8080/"});
  EXPECT_THAT(view.problems,
              ElementsAre(RedirectOutOfReachMessage("http://192.168.42.3:8080/", false,
                                                    "tunnel.b.ini", MAX_REDIRECT_HOPS)));
  form.FormClose();
  EXPECT_TRUE(disk.files.count("tunnel.b.ini"));
  EXPECT_FALSE(disk.files.count(kIni));
}

}  // namespace
}  // namespace kestrune::testing
