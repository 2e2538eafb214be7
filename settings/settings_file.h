// Where the settings are kept: the settings file's name and the section and entries it holds.
#pragma once

#include <string>
#include <string_view>

// The section's and the entries' names, shared with the messages of the layers above.
#include "base/settings_keys.h"

namespace kestrune {

// The program's file name without its directory, with its last extension replaced by ".ini"
// ("C:\\x\\Kestrune.exe" gives "Kestrune.ini"). Backslash, slash and colon all separate
// directories. A name without an extension, or whose only dot is its first character, gets
// ".ini" appended.
std::string SettingsFileName(std::string_view programPath);

}  // namespace kestrune
