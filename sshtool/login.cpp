// Key files and pinned host keys: what the settings name, and what plink asks while it logs in.
#include "sshtool/login.h"

#include <algorithm>

#include "base/failure.h"
#include "base/messages.h"
#include "base/text.h"

namespace kestrune {

namespace {

bool IsBase64NoPadding(char c) { return IsAsciiAlnum(c) || c == '+' || c == '/'; }

// SHA256: and 43 characters of base64 without padding, as ssh-keygen -l -E sha256 prints it.
bool IsSha256Fingerprint(std::string_view word) {
  constexpr std::string_view kPrefix = "SHA256:";
  if (!word.starts_with(kPrefix)) return false;
  const std::string_view digest = word.substr(kPrefix.size());
  return digest.size() == 43 && std::all_of(digest.begin(), digest.end(), IsBase64NoPadding);
}

// aa:bb:...:pp, sixteen hex pairs, optionally after "MD5:".
bool IsMd5Fingerprint(std::string_view word) {
  if (word.starts_with("MD5:")) word.remove_prefix(4);
  if (word.size() != 16 * 3 - 1) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (i % 3 == 2 ? word[i] != ':' : !IsAsciiHexDigit(word[i])) return false;
  }
  return true;
}

}  // namespace

KeyFormat InspectKeyFile(std::string_view content) {
  std::string first;
  ForEachLine(content, [&](std::string_view line) {
    if (first.empty()) first = Trim(line);
  });
  if (first.starts_with("PuTTY-User-Key-File-2:") || first.starts_with("PuTTY-User-Key-File-3:")) {
    bool encrypted = true;  // a file that does not say otherwise is one plink will ask about
    ForEachLine(content, [&](std::string_view line) {
      constexpr std::string_view kEncryption = "Encryption:";
      if (line.starts_with(kEncryption))
        encrypted = Trim(line.substr(kEncryption.size())) != "none";
    });
    return encrypted ? KeyFormat::kPuttyEncrypted : KeyFormat::kPuttyPlain;
  }
  if (first.starts_with("PuTTY-User-Key-File-")) return KeyFormat::kPuttyTooOld;
  if (first == "-----BEGIN OPENSSH PRIVATE KEY-----") return KeyFormat::kOpenSsh;
  if (first.starts_with("-----BEGIN ") && first.find("PRIVATE KEY-----") != std::string::npos) {
    return KeyFormat::kPem;
  }
  if (first.starts_with("---- BEGIN SSH2 ENCRYPTED PRIVATE KEY ----")) return KeyFormat::kSshCom;
  return KeyFormat::kUnknown;
}

std::string KeyComment(std::string_view content) {
  constexpr std::string_view kComment = "Comment: ";
  std::size_t start = 0;
  while (start < content.size()) {
    const std::size_t end = content.find_first_of("\r\n", start);
    const std::string_view line = content.substr(start, end - start);
    if (line.starts_with(kComment)) return std::string(line.substr(kComment.size()));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return "";
}

std::vector<std::string> ParseHostKeys(std::string_view entry) {
  std::vector<std::string> keys;
  std::string word;
  const auto take = [&] {
    if (word.empty()) return;
    if (!IsSha256Fingerprint(word) && !IsMd5Fingerprint(word)) {
      throw Failure(HostKeyEntryMessage(entry));
    }
    keys.push_back(word);
    word.clear();
  };
  for (char c : entry) {
    if (c == ',' || c == ' ' || c == '\t') {
      take();
    } else {
      word += c;
    }
  }
  take();
  return keys;
}

std::string KeyFileFormatMessage(const std::string& path, KeyFormat format) {
  switch (format) {
    case KeyFormat::kOpenSsh:
      return KeyFileOpenSshMessage(path);
    case KeyFormat::kPem:
      return KeyFilePemMessage(path);
    case KeyFormat::kSshCom:
      return KeyFileSshComMessage(path);
    case KeyFormat::kPuttyTooOld:
      return KeyFileTooOldMessage(path);
    case KeyFormat::kUnknown:
    case KeyFormat::kPuttyPlain:
    case KeyFormat::kPuttyEncrypted:
      break;
  }
  return KeyFileUnknownMessage(path);
}

}  // namespace kestrune
