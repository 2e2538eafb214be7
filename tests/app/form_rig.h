// One window logic between fakes, with what every sequence's test needs: a temporary folder, the
// tool and the script as resources, and ways to type, report a verdict and let a tunnel go.
#pragma once

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/form.h"
#include "base/messages.h"
#include "fakes/fakes.h"

namespace kestrune::testing {

inline const std::string kTemp = "C:\\Users\\me\\Temp\\";
inline const std::string kTool = kTemp + "plink_qv.exe";
inline const std::string kScript = kTemp + "plink_script.bat";
inline const std::string kIni = "Kestrune.ini";
// The fake system's reason when it refuses a file or a launch.
inline const std::string kDenied = "Error 5: Access is denied.";

// A window, the system's parts and their shared log, for one test or one row of a table of cases.
struct FormRig {
  FormRig() {
    env.variables["TEMP"] = "C:\\Users\\me\\Temp";
    env.resources["PLINK"] = std::string("MZ tool\0bytes", 13);
    env.resources["PLINK_SCRIPT"] = "echo off\r\n";
  }
  FormRig(const FormRig&) = delete;
  FormRig& operator=(const FormRig&) = delete;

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

  // Shows the window, types into its fields, presses Connect and forgets what was logged.
  void Connected(const std::string& ip, const std::string& user, const std::string& password) {
    form.FormShow();
    Type(ip, user, password);
    form.bConnectClick();
    log.clear();
  }

  Log log;
  FakeView view{log};
  FakeFiles disk{log};
  FakeEnvironment env;
  FakeLauncher launcher{log, disk};
  TForm1 form{view, System{disk, env, launcher}};
};

class FormTest : public ::testing::Test, public FormRig {};

// Tells the window that every tunnel it ended so far has gone (or, with `ended` false, outlasted
// its wait), as the platform does: from copies, since what runs may end another.
inline void Gone(FakeLauncher& launcher, bool ended = true) {
  const std::vector<std::function<void(bool)>> gone = std::move(launcher.gone);
  launcher.gone.clear();
  for (const std::function<void(bool)>& run : gone) run(ended);
}

// Runs the latest tunnel's report as the platform does: from a copy, since the report may
// start the next tunnel, which replaces the fake's callback.
inline void Report(FakeLauncher& launcher, TunnelOutcome::State state,
                   const std::string& location = "") {
  const std::function<void(const TunnelOutcome&)> report = launcher.settled;
  TunnelOutcome outcome;
  outcome.state = state;
  outcome.location = location;
  report(outcome);
}

// The tunnel's forward, as -L gives it to plink.
inline std::string ForwardOf(const TunnelRequest& request) {
  const auto at = std::find(request.options.begin(), request.options.end(), "-L");
  return at != request.options.end() && at + 1 != request.options.end() ? *(at + 1) : "";
}

}  // namespace kestrune::testing
