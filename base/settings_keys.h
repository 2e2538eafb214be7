// The names the settings file uses: its section and its entries, for the reader and for the
// messages that tell the user what to change there.
#pragma once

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

}  // namespace kestrune
