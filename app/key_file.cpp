// The settings file's key file and host-key pins, checked and read before anything starts.
#include "app/key_file.h"

#include <optional>
#include <string>

#include "base/failure.h"
#include "base/messages.h"
#include "base/path_place.h"
#include "base/secret.h"

namespace kestrune {

void CheckKeyFilePlace(const std::string& path, const IFiles& files) {
  // Windows opens a file on another computer by signing in there with the user's own account:
  // its password hash goes to that host. So nothing opens, or even looks for, such a file. A path
  // that is still relative depends on a current directory that may itself be a share.
  const PathPlace place = ClassifyPath(path);
  if (place.kind != PathPlace::Kind::kDrive || !files.LocalDrive(place.drive)) {
    throw Failure(KeyFileNotLocalMessage(path));
  }
  bool linked = false;
  try {
    linked = files.ThroughLink(path);
  } catch (const OsError& error) {
    throw Failure(KeyFileUnreadableMessage(path, error.what()));
  }
  // A symbolic link or a junction on a local drive can still lead to a share.
  if (linked) throw Failure(KeyFileThroughLinkMessage(path));
}

Login ResolveLogin(const LoginSettings& settings, const IFiles& files) {
  Login login;
  login.hostkeys = ParseHostKeys(settings.hostkey);
  login.hostkey_entry = settings.hostkey;
  if (settings.keyfile.empty()) return login;
  login.keyfile = files.FullPath(settings.keyfile);
  CheckKeyFilePlace(login.keyfile, files);
  std::optional<std::string> content;
  try {
    content = files.LoadFile(login.keyfile);
  } catch (const OsError& error) {
    throw Failure(KeyFileUnreadableMessage(login.keyfile, error.what()));
  }
  if (!content) throw Failure(KeyFileMissingMessage(login.keyfile));
  const KeyFormat format = InspectKeyFile(*content);
  login.key_comment = KeyComment(*content);
  WipeString(*content);  // it may hold a key without a passphrase
  if (format != KeyFormat::kPuttyPlain && format != KeyFormat::kPuttyEncrypted) {
    throw Failure(KeyFileFormatMessage(login.keyfile, format));
  }
  login.key_encrypted = format == KeyFormat::kPuttyEncrypted;
  return login;
}

}  // namespace kestrune
