// Register Host: the script in a visible console, its values in its environment, the password
// piped.
#pragma once

#include <windows.h>

#include <memory>

#include "platform/win32/handles.h"
#include "platform/win32/password_pipe.h"
#include "sshtool/launch.h"

namespace kestrune::win32 {

// One opened script: serves the password to the tool the script starts, then is done.
class Registration {
 public:
  // Opens the script with the shell's "open" verb and does not wait for it. Throws LaunchError
  // with the system's reason when the shell could not open it (a missing script, for one).
  static std::unique_ptr<Registration> Open(ScriptRequest request);
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;

  bool finished() const { return !hand_over_ || hand_over_->finished(); }

 private:
  Registration() = default;

  unique_handle console_;  // the command interpreter running the script
  // Declared after the console: its thread waits on the console's handle until it is stopped.
  // None when there is no password to hand over: plink then asks in the console.
  std::unique_ptr<PasswordHandOver> hand_over_;
};

}  // namespace kestrune::win32
