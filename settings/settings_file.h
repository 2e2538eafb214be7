// Where the settings are kept: the settings file's name and the section and entries it holds.
#pragma once

#include <string>
#include <string_view>

namespace kestrune {

inline constexpr char kSettingsSection[] = "raspi";
inline constexpr char kKeyIp[] = "ip";
inline constexpr char kKeyUsername[] = "username";
// Optional, read and never written: where the tunnel goes when it is not the usual NAS.
inline constexpr char kKeyNasIp[] = "nasip";
inline constexpr char kKeyNasPort[] = "nasport";
inline constexpr char kKeyNasScheme[] = "nasscheme";
inline constexpr char kKeyLocalPort[] = "localport";
// Optional, read and never written: how plink logs in and which host keys it accepts.
inline constexpr char kKeyKeyFile[] = "keyfile";
inline constexpr char kKeyHostKey[] = "hostkey";

// The program's file name without its directory, with its last extension replaced by ".ini"
// ("C:\\x\\Kestrune.exe" gives "Kestrune.ini"). Backslash, slash and colon all separate
// directories. A name without an extension, or whose only dot is its first character, gets
// ".ini" appended.
std::string SettingsFileName(std::string_view programPath);

}  // namespace kestrune
