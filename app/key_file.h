// The settings file's key file and host-key pins, checked and read before anything starts.
#pragma once

#include "app/files.h"
#include "sshtool/login.h"

namespace kestrune {

// The login `settings` ask for. A relative key file lies beside the settings file, which is in
// the current directory. Throws Failure when the key file is on another computer, missing,
// unreadable or not one plink takes, or when a pin is not valid.
Login ResolveLogin(const LoginSettings& settings, const IFiles& files);

}  // namespace kestrune
