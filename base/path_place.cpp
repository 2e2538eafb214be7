// Where a Windows path leads, judged by its text alone: a local drive, a network share or a device.
#include "base/path_place.h"

namespace kestrune {

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// "X:" at the start of `path`, followed by nothing, a separator or (for a plain path) more text.
bool StartsWithDrive(std::string_view path) {
  return path.size() >= 2 && IsLetter(path[0]) && path[1] == ':';
}

PathPlace Drive(char letter) { return {PathPlace::Kind::kDrive, Upper(letter)}; }

// What follows a "\\?\" prefix: the Win32 layer hands it to the object manager unchanged.
PathPlace ClassifyVerbatim(std::string_view rest) {
  if (StartsWithDrive(rest) && (rest.size() == 2 || IsSeparator(rest[2]))) return Drive(rest[0]);
  if (rest.size() >= 3 && Upper(rest[0]) == 'U' && Upper(rest[1]) == 'N' && Upper(rest[2]) == 'C' &&
      (rest.size() == 3 || IsSeparator(rest[3]))) {
    return {PathPlace::Kind::kNetwork, 0};
  }
  // Volume{GUID}, GLOBALROOT, HarddiskVolume1, pipes, a drive written "C:x": none is a plain
  // file on a local drive that the program could name otherwise.
  return {PathPlace::Kind::kDevice, 0};
}

}  // namespace

PathPlace ClassifyPath(std::string_view path) {
  // "\??\" reaches the NT object manager as it is, like "\\?\".
  if (path.size() >= 4 && IsSeparator(path[0]) && path[1] == '?' && path[2] == '?' &&
      IsSeparator(path[3])) {
    return ClassifyVerbatim(path.substr(4));
  }
  if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
    const std::string_view rest = path.substr(2);
    const bool device_prefix = !rest.empty() && (rest[0] == '.' || rest[0] == '?') &&
                               (rest.size() == 1 || IsSeparator(rest[1]));
    if (!device_prefix) return {PathPlace::Kind::kNetwork, 0};
    if (rest[0] == '.') return {PathPlace::Kind::kDevice, 0};
    return ClassifyVerbatim(rest.size() > 2 ? rest.substr(2) : std::string_view());
  }
  if (StartsWithDrive(path)) return Drive(path[0]);
  return {PathPlace::Kind::kRelative, 0};
}

}  // namespace kestrune
