// What the window logic needs of the operating system, by concern; the platform implements each
// part, tests fake them.
#pragma once

#include "app/environment.h"
#include "app/files.h"
#include "app/launcher.h"

namespace kestrune {

// The parts the window logic is handed together; each may be one object or three.
struct System {
  IFiles& files;
  IEnvironment& environment;
  ILauncher& launcher;
};

}  // namespace kestrune
