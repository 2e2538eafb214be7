// plink's arguments: the forward, the browser's address, and how the key and the pins shape them
// for the tunnel and the registration.
#include "sshtool/plink.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/failure.h"

namespace kestrune {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

const std::string kSha = "SHA256:HnS2LbRr0lBFYhVbrPJkxK8DmjP4Gy30bwg2JZeyyXc";
const std::string kMd5 = "c3:1f:5a:00:9b:e1:77:3d:42:aa:0e:91:7c:5b:2f:d8";

TEST(TunnelValuesTest, ForwardAndBrowserAddress) {
  EXPECT_EQ(LocalForwardArgument(DefaultTarget()), "9999:192.168.42.2:80");
  EXPECT_EQ(BrowserAddress(DefaultTarget()), "http://127.0.0.1:9999");
  const TunnelTarget v6{"fd00::2", 8080, "https", 19999};
  EXPECT_EQ(LocalForwardArgument(v6), "19999:[fd00::2]:8080");
  EXPECT_EQ(BrowserAddress(v6), "https://127.0.0.1:19999");
}

// The address field and the user name every launch here is for.
constexpr char kAddress[] = "h:2200";
constexpr char kUser[] = "pi";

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
    const TunnelRequest request = MakeTunnelRequest(kAddress, kUser, Secret(std::string(c.typed)),
                                                    c.login, DefaultTarget(), "C:\\T\\");
    EXPECT_THAT(request.options, ElementsAreArray(c.options)) << c.name;
    EXPECT_THAT(request.destination, ElementsAre("-P", "2200", "-l", "pi", "h")) << c.name;
    EXPECT_EQ(request.password.view(), c.password) << c.name;
    EXPECT_EQ(request.passphrase.view(), c.passphrase) << c.name;
  }
}

TEST(AddLinkCheckForwardTest, TheSecondForwardGoesToTheHostsOwnSshPort) {
  struct Case {
    const char* address;
    std::vector<std::string> forwards;
  } cases[] = {
      {"h:2200", {"-L", "9999:192.168.42.2:80", "-L", "19998:127.0.0.1:2200", "-N"}},
      {"h", {"-L", "9999:192.168.42.2:80", "-L", "19998:127.0.0.1:22", "-N"}},
      {"[fd00::1]:2022", {"-L", "9999:192.168.42.2:80", "-L", "19998:127.0.0.1:2022", "-N"}},
  };
  for (const Case& c : cases) {
    TunnelRequest request =
        MakeTunnelRequest(c.address, kUser, Secret(), Login{}, DefaultTarget(), "C:\\T\\");
    const std::vector<std::string> before = request.options;
    AddLinkCheckForward(request, c.address, 19998);
    EXPECT_THAT(std::vector<std::string>(request.options.end() - 5, request.options.end()),
                ElementsAreArray(c.forwards))
        << c.address;
    EXPECT_EQ(request.options.size(), before.size() + 2) << c.address;
    EXPECT_EQ(request.check_port, 19998) << c.address;
    // The watcher, which connects there, gets it too.
    EXPECT_EQ(request.Watch().check_port, 19998) << c.address;
  }
  // A request made as before has no second forward, and its watcher checks nothing.
  const TunnelRequest plain =
      MakeTunnelRequest(kAddress, kUser, Secret(), Login{}, DefaultTarget(), "C:\\T\\");
  EXPECT_EQ(plain.check_port, 0);
  EXPECT_EQ(plain.Watch().check_port, 0);
}

TEST(MakeTunnelRequestTest, AKeyWithAPassphraseNeedsOneTyped) {
  try {
    MakeTunnelRequest(kAddress, kUser, Secret(), WithKey(true), DefaultTarget(), "C:\\T\\");
    ADD_FAILURE() << "started without a passphrase";
  } catch (const Failure& failure) {
    EXPECT_THAT(failure.what(), HasSubstr("\"C:\\keys\\pi.ppk\" is protected by a passphrase"));
  }
  EXPECT_THROW(MakeTunnelRequest(kAddress, kUser, Secret(std::string("a\nb")), WithKey(true),
                                 DefaultTarget(), "C:\\T\\"),
               Failure);
}

TEST(MakeScriptRequestTest, TheScriptGetsTheKeyAndPinsButNeverThePassphrase) {
  const ScriptRequest plain = MakeScriptRequest(kAddress, kUser, Secret(std::string("pw")),
                                                WithKey(false, {kSha}), "C:\\T\\");
  EXPECT_EQ(
      plain.environment.at(1).second,
      R"("-load" "kestrune:no-such-session" "-ssh" "-no-trivial-auth" "-noagent" "-i" "C:\keys\pi.ppk" "-hostkey" ")" +
          kSha + R"(" "-P" "2200" "-l" "pi" "h")");
  EXPECT_EQ(plain.password.view(), "pw");

  // The user types the passphrase into plink's prompt in the console; the field's text is that
  // passphrase, which must not go to the SSH host as a password.
  const ScriptRequest encrypted =
      MakeScriptRequest(kAddress, kUser, Secret(std::string("s3cret")), WithKey(true), "C:\\T\\");
  EXPECT_TRUE(encrypted.password.empty());
}

}  // namespace
}  // namespace kestrune
