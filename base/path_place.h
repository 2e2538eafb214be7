// Where a Windows path leads, judged by its text alone: a local drive, a network share or a device.
#pragma once

#include <string_view>

namespace kestrune {

struct PathPlace {
  enum class Kind {
    kDrive,     // a drive letter: C:\x, C:x, \\?\C:\x; whether the drive is a network one the
                // system has to say
    kNetwork,   // a share on another computer: \\host\share, //host/share, \\?\UNC\host\share
    kDevice,    // any other device namespace path: \\.\pipe\x, \\?\Volume{...}\x, \\.\C:\x
    kRelative,  // no drive and no share: relative to the current directory, or to its root
  };
  Kind kind = Kind::kRelative;
  char drive = 0;  // for kDrive: the letter, in upper case
};

// Slashes and backslashes count alike, as the Win32 path functions take them; "\??\" is the
// prefix "\\?\" as the NT layer writes it, and is treated the same.
PathPlace ClassifyPath(std::string_view path);

}  // namespace kestrune
