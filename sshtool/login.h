// How plink logs in besides the password: a PuTTY key file and the SSH host's pinned keys.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kestrune {

// The optional login entries of the settings file, as read and trimmed; empty means unused.
struct LoginSettings {
  std::string keyfile;
  std::string hostkey;
};

// What a key file holds, judged by its first lines.
enum class KeyFormat {
  kPuttyPlain,      // a .ppk (format 2 or 3) without a passphrase
  kPuttyEncrypted,  // a .ppk (format 2 or 3) protected by a passphrase
  kPuttyTooOld,     // a .ppk of format 1
  kOpenSsh,         // "-----BEGIN OPENSSH PRIVATE KEY-----"
  kPem,             // any other "-----BEGIN ... PRIVATE KEY-----" (PEM, PKCS#8)
  kSshCom,          // ssh.com's "---- BEGIN SSH2 ENCRYPTED PRIVATE KEY ----"
  kUnknown,
};
KeyFormat InspectKeyFile(std::string_view content);
// The key's comment, from a .ppk's "Comment: " line as plink reads it: the rest of the line, up
// to its first CR or LF. "" when there is none.
std::string KeyComment(std::string_view content);

// The key file and pins a Connect or Register Host logs in with.
struct Login {
  std::string keyfile;  // the full path, empty for none
  bool key_encrypted = false;
  std::vector<std::string> hostkeys;  // the fingerprints, each for one -hostkey
  std::string hostkey_entry;          // the settings entry as written, for messages
  std::string key_comment = {};       // as plink names the key in its passphrase prompt
};

// The fingerprints in a hostkey entry: SHA256:<43 base64 characters> or an MD5 fingerprint of
// 16 colon-separated hex pairs (optionally after "MD5:"), separated by blanks or commas. Throws
// Failure naming the entry when any word is not one of them; an empty entry gives none.
std::vector<std::string> ParseHostKeys(std::string_view entry);

// Said instead of starting anything when the key file at `path` (its full path) is in a format
// the SSH tool cannot use: each of those formats has its own message.
std::string KeyFileFormatMessage(const std::string& path, KeyFormat format);

}  // namespace kestrune
