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
  EXPECT_THAT(KeyFileUnreadableMessage(path, "Error 5: Access is denied."),
              AllOf(HasSubstr(path), HasSubstr("Error 5: Access is denied.")));
  EXPECT_THAT(
      KeyFileNotLocalMessage("\\\\nas\\keys\\pi.ppk"),
      AllOf(HasSubstr("\"\\\\nas\\keys\\pi.ppk\""), HasSubstr("Copy the key file to this computer"),
            HasSubstr("Nothing was started.")));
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

const TRaspiData kData{"h:2200", "pi", ""};

Login WithKey(bool encrypted, std::vector<std::string> pins = {}) {
  return Login{"C:\\keys\\pi.ppk", encrypted, std::move(pins), ""};
}

TEST(MakeTunnelRequestTest, TheKeyAndThePinsShapePlinksArguments) {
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
       {"-load", "kestrune:no-such-session", "-ssh", "-no-trivial-auth", "-batch", "-v",
        "-legacy-stdio-prompts", "-L", "9999:192.168.42.2:80", "-N"},
       "pw",
       ""},
      {"nothing typed: Pageant may log in",
       Login{},
       "",
       {"-load", "kestrune:no-such-session", "-ssh", "-no-trivial-auth", "-batch", "-v",
        "-legacy-stdio-prompts", "-L", "9999:192.168.42.2:80", "-N"},
       "",
       ""},
      {"key without passphrase, password offered too",
       WithKey(false),
       "pw",
       {"-load", "kestrune:no-such-session", "-ssh", "-no-trivial-auth", "-batch", "-v",
        "-legacy-stdio-prompts", "-L", "9999:192.168.42.2:80", "-N", "-noagent", "-i",
        "C:\\keys\\pi.ppk"},
       "pw",
       ""},
      {"key with passphrase: typed at plink's prompt, no batch mode",
       WithKey(true),
       "s3cret",
       {"-load", "kestrune:no-such-session", "-ssh", "-no-trivial-auth", "-v",
        "-legacy-stdio-prompts", "-L", "9999:192.168.42.2:80", "-N", "-noagent", "-i",
        "C:\\keys\\pi.ppk"},
       "",
       "s3cret"},
      {"pins",
       Login{"", false, {kSha, kMd5}, kSha + " " + kMd5},
       "pw",
       {"-load", "kestrune:no-such-session", "-ssh", "-no-trivial-auth", "-batch", "-v",
        "-legacy-stdio-prompts", "-L", "9999:192.168.42.2:80", "-N", "-hostkey", kSha, "-hostkey",
        kMd5},
       "pw",
       ""},
  };
  for (Case& c : cases) {
    const TunnelRequest request =
        MakeTunnelRequest(kData, Secret(std::string(c.typed)), c.login, DefaultTarget(), "C:\\T\\");
    EXPECT_THAT(request.options, ElementsAreArray(c.options)) << c.name;
    EXPECT_THAT(request.destination, ElementsAre("-P", "2200", "-l", "pi", "h")) << c.name;
    EXPECT_EQ(request.password.view(), c.password) << c.name;
    EXPECT_EQ(request.passphrase.view(), c.passphrase) << c.name;
  }
}

TEST(MakeTunnelRequestTest, AKeyWithAPassphraseNeedsOneTyped) {
  try {
    MakeTunnelRequest(kData, Secret(), WithKey(true), DefaultTarget(), "C:\\T\\");
    ADD_FAILURE() << "started without a passphrase";
  } catch (const Failure& failure) {
    EXPECT_THAT(failure.what(), HasSubstr("\"C:\\keys\\pi.ppk\" is protected by a passphrase"));
  }
  EXPECT_THROW(MakeTunnelRequest(kData, Secret(std::string("a\nb")), WithKey(true), DefaultTarget(),
                                 "C:\\T\\"),
               Failure);
}

TEST(MakeScriptRequestTest, TheScriptGetsTheKeyAndPinsButNeverThePassphrase) {
  const ScriptRequest plain =
      MakeScriptRequest(kData, Secret(std::string("pw")), WithKey(false, {kSha}), "C:\\T\\");
  EXPECT_EQ(
      plain.environment.at(1).second,
      R"("-load" "kestrune:no-such-session" "-ssh" "-no-trivial-auth" "-noagent" "-i" "C:\keys\pi.ppk" "-hostkey" ")" +
          kSha + R"(" "-P" "2200" "-l" "pi" "h")");
  EXPECT_EQ(plain.password.view(), "pw");

  // The user types the passphrase into plink's prompt in the console; the field's text is that
  // passphrase, which must not go to the SSH host as a password.
  const ScriptRequest encrypted =
      MakeScriptRequest(kData, Secret(std::string("s3cret")), WithKey(true), "C:\\T\\");
  EXPECT_TRUE(encrypted.password.empty());
}

TEST(DescribeTunnelFailureTest, KeysAndPinsGetTheirOwnMessages) {
  Login key = WithKey(true);
  key.key_comment = "k";
  Login pinned{"", false, {kSha}, kSha};
  struct Case {
    const char* name;
    Login login;
    std::string output;   // plink's own log lines
    std::string prompts;  // its standard output
    std::string message;
  } cases[] = {
      {"wrong passphrase", key,
       "Authenticating with public key \"k\"\r\nWrong passphrase\r\n"
       "FATAL ERROR: Unable to authenticate\r\n",
       "Passphrase for key \"k\": \r\nPassphrase for key \"k\": \r\n",
       "The passphrase of the key file \"C:\\keys\\pi.ppk\" was not accepted."},
      // plink ends on the unanswered second prompt, and its "Wrong passphrase" can get lost.
      {"passphrase asked again", key, "FATAL ERROR: Error reading from console: Error 109\r\n",
       "Passphrase for key \"k\": \r\nPassphrase for key \"k\": ",
       "The passphrase of the key file \"C:\\keys\\pi.ppk\" was not accepted."},
      {"a password asked instead of the key", key,
       "Server refused our key\r\nFATAL ERROR: Error reading from console: Error 109\r\n",
       "kestkey@h's password: ",
       "The SSH host asked for a password or a code instead of the key in the key file "
       "\"C:\\keys\\pi.ppk\". Nothing was typed there. Check the IP address, and ask the "
       "person who set up the SSH host to add the key's public part for this user name."},
      {"a code asked after the key", key, "FATAL ERROR: Error reading from console\r\n",
       "Passphrase for key \"k\": \r\n| Verification code\r\nCode: ",
       "The SSH host asked for a password or a code instead of the key in the key file "
       "\"C:\\keys\\pi.ppk\". Nothing was typed there. Check the IP address, and ask the "
       "person who set up the SSH host to add the key's public part for this user name."},
      {"key refused, password refused after it", key,
       "Server refused our key\r\nConfigured password was not accepted\r\n", "",
       "The SSH host did not accept the key in the key file \"C:\\keys\\pi.ppk\". Ask the person "
       "who set up the SSH host to add its public key for this user name."},
      {"key refused by a host that takes keys only", WithKey(false),
       "Server refused our key\r\nFATAL ERROR: No supported authentication methods available "
       "(server sent: publickey)\r\n",
       "",
       "The SSH host did not accept the key in the key file \"C:\\keys\\pi.ppk\". Ask the person "
       "who set up the SSH host to add its public key for this user name."},
      {"Pageant's key refused, no key file", Login{},
       "Server refused our key\r\nFATAL ERROR: Cannot answer interactive prompts in batch "
       "mode\r\n",
       "", "The SSH host did not accept the user name or password."},
      // Without a passphrase plink asks nothing: what its standard output holds is no prompt.
      {"no passphrase, text on standard output", Login{},
       "FATAL ERROR: Network error: Connection "
       "refused\r\n",
       "something",
       "The SSH host refused the connection: check the IP address, and that SSH runs there."},
      {"pin does not match", pinned, "FATAL ERROR: Host key not in manually configured list\r\n",
       "",
       "The SSH host's key is not the one in the settings file (hostkey=" + kSha +
           "). Do not connect; ask the person who set up the SSH host."},
      {"unknown host key refused at the question", key,
       "The host key is not cached for this server:\r\n  127.0.0.1 (port 22)\r\n"
       "Store key in cache? (y/n, Return cancels connection, i for more info) Connection "
       "abandoned.\r\n",
       "", "The SSH host's key is not registered yet: press Register Host first."},
      {"a weak algorithm refused at the question", key,
       "The first cipher supported by the server is 3DES, which is below the configured warning "
       "threshold.\r\nContinue with connection? (y/n) Connection abandoned.\r\n",
       "",
       "The SSH host offers only an algorithm that PuTTY counts as weak, so the connection was "
       "closed. Ask the person who set up the SSH host to update its SSH server."},
      {"a host that checks nothing", key,
       "FATAL ERROR: Authentication was trivial! Abandoning session as specified in "
       "configuration.\r\n",
       "", TRIVIAL_LOGIN_MESSAGE},
  };
  for (const Case& c : cases) {
    TunnelOutcome outcome;
    outcome.state = TunnelOutcome::State::kExited;
    outcome.exit_code = 1;
    outcome.output = c.output;
    outcome.prompts = c.prompts;
    EXPECT_EQ(DescribeTunnelFailure(outcome, DefaultTarget(), c.login, "K.ini"), c.message)
        << c.name;
  }
  TunnelOutcome unread;
  unread.state = TunnelOutcome::State::kInputUnread;
  EXPECT_THAT(DescribeTunnelFailure(unread, DefaultTarget(), key, "K.ini"),
              HasSubstr("did not read the key's passphrase"));
}

}  // namespace
}  // namespace kestrune
