// Key files and host-key pins: what the settings may name, how plink is called with them, what
// its questions and its failures mean.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "base/failure.h"
#include "sshtool/login.h"
#include "sshtool/plink.h"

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

TEST(KeyFileMessagesTest, NameTheFileAndSayWhatToDo) {
  const std::string path = "C:\\keys\\pi key.ppk";
  EXPECT_THAT(KeyFileFormatMessage(path, KeyFormat::kOpenSsh),
              AllOf(HasSubstr("\"C:\\keys\\pi key.ppk\""), HasSubstr("OpenSSH"),
                    HasSubstr("PuTTYgen: Load it, then Save private key"),
                    HasSubstr("Nothing was started.")));
  EXPECT_THAT(KeyFileFormatMessage(path, KeyFormat::kPem), HasSubstr("PuTTYgen"));
  EXPECT_THAT(KeyFileMissingMessage(path), AllOf(HasSubstr(path), HasSubstr("does not exist")));
  EXPECT_THAT(KeyFileUnreadableMessage(path, "Access denied."),
              AllOf(HasSubstr(path), HasSubstr("Access denied.")));
  EXPECT_THAT(
      KeyFileNotLocalMessage("\\\\nas\\keys\\pi.ppk"),
      AllOf(HasSubstr("\"\\\\nas\\keys\\pi.ppk\""), HasSubstr("Copy the key file to this computer"),
            HasSubstr("Nothing was started.")));
}

TEST(NextPromptAnswerTest, TypesThePassphraseOnlyAtItsPromptAndRefusesEverythingElse) {
  const std::string log = "Looking up host \"h\"\r\nAuthenticating with public key \"k\"\r\n";
  const std::string prompt = "Passphrase for key \"my key\": ";
  struct Case {
    std::string output;
    PromptAnswer answer;
  } cases[] = {
      {"", PromptAnswer::kNone},
      {log, PromptAnswer::kNone},
      {log + prompt, PromptAnswer::kPassphrase},
      {log + "Passphrase for key \"my", PromptAnswer::kNone},  // not all of it has come yet
      // plink's event-log line can overtake the prompt: it is written from another thread.
      {"Looking up host \"h\"\r\n" + prompt + "Authenticating with public key \"k\"\r\n",
       PromptAnswer::kPassphrase},
      {log + "Passphrase for key \"my\r\nkey\": ", PromptAnswer::kNone},
      {log + prompt + "\r\nWrong passphrase\r\n" + prompt, PromptAnswer::kRefuse},
      {log + prompt + prompt, PromptAnswer::kRefuse},
      {"The host key is not cached for this server:\r\n"
       "Store key in cache? (y/n, Return cancels connection, i for more info) ",
       PromptAnswer::kRefuse},
      {"Continue with connection? (y/n) ", PromptAnswer::kRefuse},
      {log + "Server refused our key\r\nuser@h's password: ", PromptAnswer::kRefuse},
      {"Unable to use key file \"k\" (OpenSSH SSH-2 private key (new format))\r\n",
       PromptAnswer::kRefuse},
  };
  for (const Case& c : cases) EXPECT_EQ(NextPromptAnswer(c.output), c.answer) << c.output;
}

const TRaspiData kData{"h:2200", "pi", ""};

Login WithKey(bool encrypted, std::vector<std::string> pins = {}) {
  return Login{"C:\\keys\\pi.ppk", encrypted, std::move(pins), ""};
}

TEST(TunnelLaunchTest, TheKeyAndThePinsShapePlinksArguments) {
  struct Case {
    const char* name;
    Login login;
    std::string typed;
    std::vector<std::string> options;
    std::string password, passphrase;
  } cases[] = {
      {"password only",
       Login{},
       "pw",
       {"-batch", "-v", "-L", "9999:192.168.42.2:80", "-N"},
       "pw",
       ""},
      {"nothing typed: Pageant may log in",
       Login{},
       "",
       {"-batch", "-v", "-L", "9999:192.168.42.2:80", "-N"},
       "",
       ""},
      {"key without passphrase, password offered too",
       WithKey(false),
       "pw",
       {"-batch", "-v", "-L", "9999:192.168.42.2:80", "-N", "-noagent", "-i", "C:\\keys\\pi.ppk"},
       "pw",
       ""},
      {"key with passphrase: typed at plink's prompt, no batch mode",
       WithKey(true),
       "s3cret",
       {"-v", "-L", "9999:192.168.42.2:80", "-N", "-noagent", "-i", "C:\\keys\\pi.ppk"},
       "",
       "s3cret"},
      {"pins",
       Login{"", false, {kSha, kMd5}, kSha + " " + kMd5},
       "pw",
       {"-batch", "-v", "-L", "9999:192.168.42.2:80", "-N", "-hostkey", kSha, "-hostkey", kMd5},
       "pw",
       ""},
  };
  for (Case& c : cases) {
    const TunnelRequest request =
        TunnelLaunch(kData, Secret(std::string(c.typed)), c.login, DefaultTarget(), "C:\\T\\");
    EXPECT_THAT(request.options, ElementsAreArray(c.options)) << c.name;
    EXPECT_THAT(request.destination, ElementsAre("-P", "2200", "-l", "pi", "h")) << c.name;
    EXPECT_EQ(request.password.view(), c.password) << c.name;
    EXPECT_EQ(request.passphrase.view(), c.passphrase) << c.name;
  }
}

TEST(TunnelLaunchTest, AKeyWithAPassphraseNeedsOneTyped) {
  try {
    TunnelLaunch(kData, Secret(), WithKey(true), DefaultTarget(), "C:\\T\\");
    ADD_FAILURE() << "started without a passphrase";
  } catch (const Failure& failure) {
    EXPECT_THAT(failure.what(), HasSubstr("\"C:\\keys\\pi.ppk\" is protected by a passphrase"));
  }
  EXPECT_THROW(
      TunnelLaunch(kData, Secret(std::string("a\nb")), WithKey(true), DefaultTarget(), "C:\\T\\"),
      Failure);
}

TEST(RegistrationLaunchTest, TheScriptGetsTheKeyAndPinsButNeverThePassphrase) {
  const ScriptRequest plain =
      RegistrationLaunch(kData, Secret(std::string("pw")), WithKey(false, {kSha}), "C:\\T\\");
  EXPECT_EQ(plain.environment.at(1).second, R"("-noagent" "-i" "C:\keys\pi.ppk" "-hostkey" ")" +
                                                kSha + R"(" "-P" "2200" "-l" "pi" "h")");
  EXPECT_EQ(plain.password.view(), "pw");

  // The user types the passphrase into plink's prompt in the console; the field's text is that
  // passphrase, which must not go to the SSH host as a password.
  const ScriptRequest encrypted =
      RegistrationLaunch(kData, Secret(std::string("s3cret")), WithKey(true), "C:\\T\\");
  EXPECT_TRUE(encrypted.password.empty());
}

TEST(DescribeTunnelFailureTest, KeysAndPinsGetTheirOwnMessages) {
  const Login key = WithKey(true);
  Login pinned{"", false, {kSha}, kSha};
  struct Case {
    const char* name;
    Login login;
    std::string output;
    std::string message;
  } cases[] = {
      {"wrong passphrase", key,
       "Authenticating with public key \"k\"\r\nPassphrase for key \"k\": \r\nWrong passphrase\r\n"
       "Passphrase for key \"k\": \r\nFATAL ERROR: Unable to authenticate\r\n",
       "The passphrase of the key file \"C:\\keys\\pi.ppk\" was not accepted."},
      // plink ends on the unanswered second prompt, and its "Wrong passphrase" can get lost.
      {"passphrase asked again", key,
       "Passphrase for key \"k\": \r\nPassphrase for key \"k\": FATAL ERROR: Error reading from "
       "console: Error 109\r\n",
       "The passphrase of the key file \"C:\\keys\\pi.ppk\" was not accepted."},
      {"key refused, password refused after it", key,
       "Server refused our key\r\nConfigured password was not accepted\r\n",
       "The SSH host did not accept the key in the key file \"C:\\keys\\pi.ppk\". Ask the person "
       "who set up the SSH host to add its public key for this user name."},
      {"key refused by a host that takes keys only", WithKey(false),
       "Server refused our key\r\nFATAL ERROR: No supported authentication methods available "
       "(server sent: publickey)\r\n",
       "The SSH host did not accept the key in the key file \"C:\\keys\\pi.ppk\". Ask the person "
       "who set up the SSH host to add its public key for this user name."},
      {"Pageant's key refused, no key file", Login{},
       "Server refused our key\r\nFATAL ERROR: Cannot answer interactive prompts in batch mode\r\n",
       "The SSH host did not accept the user name or password."},
      {"pin does not match", pinned, "FATAL ERROR: Host key not in manually configured list\r\n",
       "The SSH host's key is not the one in the settings file (hostkey=" + kSha +
           "). Do not connect; ask the person who set up the SSH host."},
      {"unknown host key refused at the console prompt", key,
       "The host key is not cached for this server:\r\n  127.0.0.1 (port 22)\r\n"
       "Store key in cache? (y/n, Return cancels connection, i for more info) Connection "
       "abandoned.\r\n",
       "The SSH host's key is not registered yet: press Register Host first."},
  };
  for (const Case& c : cases) {
    TunnelOutcome outcome;
    outcome.state = TunnelOutcome::State::kExited;
    outcome.exit_code = 1;
    outcome.output = c.output;
    EXPECT_EQ(DescribeTunnelFailure(outcome, DefaultTarget(), c.login), c.message) << c.name;
  }
}

}  // namespace
}  // namespace kestrune
