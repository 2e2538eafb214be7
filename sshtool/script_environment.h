// The environment variables through which the registration script gets its values. The script
// (resources/plink_script.bat) reads them by these names; a test holds it to them.
#pragma once

namespace kestrune {

// The folder that holds the tool and the script.
inline constexpr char kScriptDirectoryVariable[] = "KESTRUNE_DIR";
// plink's arguments, each already quoted for its command line.
inline constexpr char kScriptTargetVariable[] = "KESTRUNE_TARGET";
// The pipe that serves the password; unset when plink is to ask in the console.
inline constexpr char kScriptPasswordFileVariable[] = "KESTRUNE_PWFILE";

}  // namespace kestrune
