// The settings file's key file and host-key pins, checked and read before anything starts.
#pragma once

#include "app/files.h"
#include "sshtool/login.h"

namespace kestrune {

// The login `settings` ask for. A relative key file lies beside the settings file, which is in
// the current directory. Throws Failure when the key file is on another computer, missing,
// unreadable or not one plink takes, or when a pin is not valid.
Login ResolveLogin(const LoginSettings& settings, const IFiles& files);

// Throws Failure when the key file at `path` (a full path) is not on a drive of this computer or
// is reached through a link. Plink opens the file at each start, so each start checks again.
void CheckKeyFilePlace(const std::string& path, const IFiles& files);

}  // namespace kestrune
