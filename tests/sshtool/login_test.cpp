// Key files and host-key pins: what the settings may name and what a key file holds.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "base/failure.h"
#include "base/messages.h"
#include "sshtool/login.h"

namespace kestrune {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// As ssh-keygen -l -E sha256 prints one: 43 characters of base64 without padding.
const std::string kSha = "SHA256:HnS2LbRr0lBFYhVbrPJkxK8DmjP4Gy30bwg2JZeyyXc";
const std::string kMd5 = "c3:1f:5a:00:9b:e1:77:3d:42:aa:0e:91:7c:5b:2f:d8";

TEST(ParseHostKeysTest, TakesFingerprintsSeparatedByBlanksOrCommas) {
  struct Case {
    std::string entry;
    std::vector<std::string> keys;
  } cases[] = {
      {"", {}},
      {kSha, {kSha}},
      {kMd5, {kMd5}},
      {"MD5:" + kMd5, {"MD5:" + kMd5}},
      {kSha + "," + kMd5, {kSha, kMd5}},
      {kSha + " ,\t " + kMd5 + ",", {kSha, kMd5}},
  };
  for (const Case& c : cases)
    EXPECT_THAT(ParseHostKeys(c.entry), ElementsAreArray(c.keys)) << c.entry;
}

TEST(ParseHostKeysTest, RefusesAnythingPlinkWouldNotTakeAsAFingerprint) {
  const std::string refused[] = {
      kSha.substr(0, kSha.size() - 1),                    // 42 characters
      kSha + "A",                                         // 44
      kSha.substr(0, kSha.size() - 1) + "=",              // padding
      "sha256:" + kSha.substr(7),                         // the prefix is case-sensitive
      "SHA256:" + kSha.substr(7, 42) + "-",               // not base64
      kMd5.substr(0, kMd5.size() - 3),                    // 15 pairs
      "c31f:5a:00:9b:e1:77:3d:42:aa:0e:91:7c:5b:2f:d8:",  // colons misplaced
      "g3:1f:5a:00:9b:e1:77:3d:42:aa:0e:91:7c:5b:2f:d8",  // not hex
      "ssh-ed25519 255 " + kSha,                          // one good word does not carry the rest
      "-oProxyCommand=calc",
  };
  for (const std::string& entry : refused) {
    try {
      ParseHostKeys(entry);
      ADD_FAILURE() << "accepted " << entry;
    } catch (const Failure& failure) {
      EXPECT_THAT(failure.what(),
                  HasSubstr("The settings file's entry hostkey=" + entry + " is not valid: "));
      EXPECT_THAT(failure.what(), HasSubstr("Nothing was started."));
    }
  }
}

TEST(InspectKeyFileTest, TellsTheFormatsApartByTheirFirstLines) {
  struct Case {
    std::string content;
    KeyFormat format;
  } cases[] = {
      {"PuTTY-User-Key-File-3: ssh-ed25519\nEncryption: none\nComment: k\n",
       KeyFormat::kPuttyPlain},
      {"PuTTY-User-Key-File-2: ssh-rsa\r\nEncryption: none\r\n", KeyFormat::kPuttyPlain},
      {"PuTTY-User-Key-File-3: ssh-ed25519\nEncryption: aes256-cbc\nKey-Derivation: Argon2id\n",
       KeyFormat::kPuttyEncrypted},
      {"PuTTY-User-Key-File-2: ssh-rsa\r\nEncryption: aes256-cbc\r\n", KeyFormat::kPuttyEncrypted},
      // A file that does not say it has no passphrase is treated as one that has.
      {"PuTTY-User-Key-File-3: ssh-ed25519\n", KeyFormat::kPuttyEncrypted},
      {"PuTTY-User-Key-File-1: ssh-rsa\n", KeyFormat::kPuttyTooOld},
      {"-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXk=\n", KeyFormat::kOpenSsh},
      {"\r\n-----BEGIN OPENSSH PRIVATE KEY-----\r\n", KeyFormat::kOpenSsh},
      {"-----BEGIN RSA PRIVATE KEY-----\n", KeyFormat::kPem},
      {"-----BEGIN EC PRIVATE KEY-----\n", KeyFormat::kPem},
      {"-----BEGIN PRIVATE KEY-----\n", KeyFormat::kPem},
      {"-----BEGIN ENCRYPTED PRIVATE KEY-----\n", KeyFormat::kPem},
      {"---- BEGIN SSH2 ENCRYPTED PRIVATE KEY ----\n", KeyFormat::kSshCom},
      {"ssh-ed25519 AAAAC3NzaC1lZDI1NTE5 me@host\n", KeyFormat::kUnknown},  // a public key
      {"", KeyFormat::kUnknown},
      {std::string("\x00\xff\x10garbage", 10), KeyFormat::kUnknown},
  };
  for (const Case& c : cases) EXPECT_EQ(InspectKeyFile(c.content), c.format) << c.content;
}

TEST(KeyFileFormatMessageTest, EachUnusableFormatHasItsOwnMessage) {
  const std::string path = "C:\\keys\\pi key.ppk";
  struct Case {
    KeyFormat format;
    std::string message;
  } cases[] = {
      {KeyFormat::kOpenSsh, KeyFileOpenSshMessage(path)},
      {KeyFormat::kPem, KeyFilePemMessage(path)},
      {KeyFormat::kSshCom, KeyFileSshComMessage(path)},
      {KeyFormat::kPuttyTooOld, KeyFileTooOldMessage(path)},
      {KeyFormat::kUnknown, KeyFileUnknownMessage(path)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(KeyFileFormatMessage(path, c.format), c.message) << static_cast<int>(c.format);
  }
}

TEST(KeyCommentTest, IsTheCommentLineAsPlinkReadsIt) {
  struct Case {
    const char* content;
    const char* comment;
  } cases[] = {
      {"PuTTY-User-Key-File-3: ssh-ed25519\r\nEncryption: aes256-cbc\r\nComment: my key\r\n",
       "my key"},
      {"PuTTY-User-Key-File-3: ssh-ed25519\nComment: trailing blank \nPublic-Lines: 2\n",
       "trailing blank "},
      // plink's reader ends the line at a lone CR too.
      {"PuTTY-User-Key-File-3: ssh-ed25519\nComment: a\rb\n", "a"},
      {"PuTTY-User-Key-File-3: ssh-ed25519\nComment: \n", ""},
      {"PuTTY-User-Key-File-3: ssh-ed25519\nPublic-Lines: 2\n", ""},
      {"PuTTY-User-Key-File-3: ssh-ed25519\nComment: caf\xc3\xa9", "caf\xc3\xa9"},
  };
  for (const Case& c : cases) EXPECT_EQ(KeyComment(c.content), c.comment) << c.content;
}

}  // namespace
}  // namespace kestrune
