// The close sequence and the session's end: the tunnel ended, the copies removed, the
// settings saved.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "app/form_rig.h"
#include "base/messages.h"
#include "sshtool/plink.h"

namespace kestrune::testing {
namespace {

using ::testing::ElementsAre;

TEST_F(FormTest, EditsAreTakenTrimmedOnlyWhenAButtonIsPressed) {
  disk.files[kIni] = "[raspi]\r\nip=old\r\nusername=olduser\r\n";
  Shown();
  Type("  new-host\t", "\x01user ", " pass word ");
  form.bTrustClick();
  EXPECT_EQ(form.Data().Host_IP, "new-host");
  EXPECT_EQ(form.Data().Username, "user");
  ASSERT_EQ(launcher.scripts.size(), 1u);
  EXPECT_EQ(launcher.scripts[0].password.view(), "pass word");
  EXPECT_TRUE(form.Data().PW.empty())
      << "the password stays in the window after it was handed over";

  Type("typed-later", "nobody", "");
  form.FormClose();
  EXPECT_EQ(disk.files[kIni], "[raspi]\r\nip=new-host\r\nusername=user\r\n");
}

TEST_F(FormTest, CloseWithoutButtonsSavesWhatWasRead) {
  disk.files[kIni] = "[raspi]\r\nip=10.0.0.7\r\nusername=pi\r\n";
  Shown();
  Type("typed", "typed", "typed");
  form.FormClose();
  EXPECT_EQ(disk.files[kIni], "[raspi]\r\nip=10.0.0.7\r\nusername=pi\r\n");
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
  EXPECT_FALSE(launcher.tunnel_alive);
  EXPECT_EQ(disk.files[kIni], "[raspi]\r\nip=10.0.0.7\r\nusername=pi\r\n");
  EXPECT_EQ(disk.saved_as[kIni], IFiles::Durability::kFlushed);
}

TEST_F(FormTest, CloseSkipsFilesThatAreGone) {
  Shown();
  disk.files.erase(kScript);
  form.FormClose();
  EXPECT_THAT(log, ElementsAre("delete " + kTool, "write " + kIni, "write " + kIni));
  EXPECT_EQ(disk.files[kIni], "[raspi]\r\nip=\r\nusername=\r\n");
}

TEST_F(FormTest, SettingsThatCannotBeSavedAreReportedAfterTheCleanUp) {
  disk.files[kIni] = "[raspi]\r\nip=a\r\nusername=b\r\n";
  Shown();
  disk.write_failures[kIni] = OsError::Stage::kCreate;
  form.FormClose();
  EXPECT_THAT(view.errors, ElementsAre(CreateFileFailedMessage(kIni, kDenied)));
  EXPECT_THAT(log, ElementsAre("delete " + kScript, "delete " + kTool, "failed write " + kIni,
                               "error " + CreateFileFailedMessage(kIni, kDenied)));
  EXPECT_EQ(disk.files[kIni], "[raspi]\r\nip=a\r\nusername=b\r\n");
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
    FormRig rig;
    rig.disk.files[kIni] = "[raspi]\r\nip=old\r\nusername=old\r\n";
    rig.Connected("10.0.0.7", "pi", "pw");
    if (c.save_fails) rig.disk.write_failures[kIni] = OsError::Stage::kCreate;

    if (c.session_first) {
      rig.form.SessionEnding();
    } else {
      rig.form.FormClose();
    }
    const std::string saved = c.save_fails ? "failed write " + kIni : "write " + kIni;
    std::vector<std::string> expected{"terminate 1 wait 0", "delete " + kScript, "delete " + kTool,
                                      saved};
    if (!c.save_fails) expected.push_back(saved);  // each value is saved on its own
    EXPECT_EQ(rig.log, expected) << c.name;
    EXPECT_FALSE(rig.launcher.tunnel_alive) << c.name;
    EXPECT_EQ(rig.disk.files[kIni], c.save_fails ? "[raspi]\r\nip=old\r\nusername=old\r\n"
                                                 : "[raspi]\r\nip=10.0.0.7\r\nusername=pi\r\n")
        << c.name;
    EXPECT_TRUE(rig.view.errors.empty()) << c.name << ": " << rig.view.errors.at(0);
    EXPECT_TRUE(rig.view.problems.empty()) << c.name;

    // What follows (the session's end, a WM_CLOSE, a WM_DESTROY) finds the sequence done.
    rig.log.clear();
    rig.form.SessionEnding();
    rig.form.FormClose();
    EXPECT_TRUE(rig.log.empty()) << c.name << ": " << rig.log.at(0);
  }
}

// A settings file that could not be read at show holds what its owner wrote there: the close
// must not put empty fields over it, and no start may go without its pins.
TEST(FormSettingsUnreadableAtShow, TheFileIsLeftAloneAndReadAgainBeforeAnyStart) {
  const std::string pin = "SHA256:HnS2LbRr0lBFYhVbrPJkxK8DmjP4Gy30bwg2JZeyyXc";
  const std::string written = "[raspi]\r\nip=10.0.0.7\r\nusername=pi\r\nhostkey=" + pin + "\r\n";
  const std::string unreadable = OpenFileFailedMessage(kIni, kDenied);
  struct Case {
    const char* name;
    bool readable_again;
    void (*act)(FormRig&);
    std::vector<std::string> errors;  // after the one at show
    std::size_t tunnels, scripts;
    bool pinned;           // the start carried the file's pin
    std::string at_close;  // the file afterwards; "" for as written
  } cases[] = {
      {"closed", true, [](FormRig& rig) { rig.form.FormClose(); }, {}, 0, 0, false, ""},
      {"the session ends",
       true,
       [](FormRig& rig) { rig.form.SessionEnding(); },
       {},
       0,
       0,
       false,
       ""},
      {"Connect while it still cannot be read: nothing starts",
       false,
       [](FormRig& rig) {
         rig.Type("10.0.0.8", "root", "pw");
         rig.form.bConnectClick();
         rig.form.bTrustClick();
         rig.disk.unreadable.clear();
         rig.form.FormClose();
       },
       {unreadable, unreadable},
       0,
       0,
       false,
       ""},
      {"Connect once it can be read: the file's pin, and the typed values saved at close",
       true,
       [](FormRig& rig) {
         rig.Type("10.0.0.8", "root", "pw");
         rig.form.bConnectClick();
         rig.form.FormClose();
       },
       {},
       1,
       0,
       true,
       "[raspi]\r\nip=10.0.0.8\r\nusername=root\r\nhostkey=" + pin + "\r\n"},
      {"Register Host once it can be read: the file's pin",
       true,
       [](FormRig& rig) {
         rig.Type("10.0.0.8", "root", "pw");
         rig.form.bTrustClick();
       },
       {},
       0,
       1,
       true,
       ""},
  };
  for (const Case& c : cases) {
    FormRig rig;
    rig.disk.files[kIni] = written;
    rig.disk.unreadable.insert(kIni);
    rig.form.FormShow();
    ASSERT_THAT(rig.view.errors, ElementsAre(unreadable)) << c.name;
    rig.view.errors.clear();
    if (c.readable_again) rig.disk.unreadable.clear();
    c.act(rig);
    EXPECT_EQ(rig.view.errors, c.errors) << c.name;
    EXPECT_EQ(rig.launcher.tunnels.size(), c.tunnels) << c.name;
    EXPECT_EQ(rig.launcher.scripts.size(), c.scripts) << c.name;
    if (c.tunnels > 0) {
      EXPECT_EQ(std::count(rig.launcher.tunnels[0].options.begin(),
                           rig.launcher.tunnels[0].options.end(), pin),
                c.pinned ? 1 : 0)
          << c.name;
    }
    if (c.scripts > 0) {
      EXPECT_EQ(rig.launcher.scripts[0].environment.at(1).second.find(pin) != std::string::npos,
                c.pinned)
          << c.name;
    }
    EXPECT_EQ(rig.disk.files[kIni], c.at_close.empty() ? written : c.at_close) << c.name;
  }
}

}  // namespace
}  // namespace kestrune::testing
