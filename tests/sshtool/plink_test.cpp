// plink's arguments: the forward, the browser's address, and how the key and the pins shape them
// for the tunnel and the registration.
#include "sshtool/plink.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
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

// A Connect's start to the default target, as the keeper hands it over.
TunnelStart Start(std::string address, Login login = {}) {
  TunnelStart start;
  start.plan.address = std::move(address);
  start.plan.user = kUser;
  start.plan.login = std::move(login);
  start.plan.target = DefaultTarget();
  start.plan.trail.Start(start.plan.target);
  start.timeout = std::chrono::seconds(30);
  return start;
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
        MakeTunnelRequest(Start(kAddress, c.login), Secret(std::string(c.typed)), 0, "C:\\T\\");
    EXPECT_THAT(request.options, ElementsAreArray(c.options)) << c.name;
    EXPECT_THAT(request.destination, ElementsAre("-P", "2200", "-l", "pi", "h")) << c.name;
    EXPECT_EQ(request.password.view(), c.password) << c.name;
    EXPECT_EQ(request.passphrase.view(), c.passphrase) << c.name;
  }
}

// The check's forward goes to a port that nothing serves on the SSH host's own loopback, whatever
// port the host's sshd listens on: never to a login service.
TEST(MakeTunnelRequestTest, TheCheckForwardGoesToAPortNothingServesBesideTheNasForward) {
  struct Case {
    const char* address;
    std::vector<std::string> forwards;
  } cases[] = {
      {"h:2200", {"-L", "9999:192.168.42.2:80", "-L", "19998:127.0.0.1:1", "-N"}},
      {"h", {"-L", "9999:192.168.42.2:80", "-L", "19998:127.0.0.1:1", "-N"}},
      {"[fd00::1]:2022", {"-L", "9999:192.168.42.2:80", "-L", "19998:127.0.0.1:1", "-N"}},
  };
  for (const Case& c : cases) {
    const TunnelRequest request = MakeTunnelRequest(Start(c.address), Secret(), 19998, "C:\\T\\");
    const auto l = std::find(request.options.begin(), request.options.end(), "-L");
    ASSERT_NE(l, request.options.end()) << c.address;
    EXPECT_THAT(std::vector<std::string>(l, l + 5), ElementsAreArray(c.forwards)) << c.address;
    // The watcher, which connects there, gets it too.
    EXPECT_EQ(request.Watch().check_port, 19998) << c.address;
  }
  // Without a port there is no second forward, and the watcher checks nothing.
  const TunnelRequest plain = MakeTunnelRequest(Start(kAddress), Secret(), 0, "C:\\T\\");
  EXPECT_EQ(std::count(plain.options.begin(), plain.options.end(), "-L"), 1);
  EXPECT_EQ(plain.Watch().check_port, 0);
}

TEST(MakeTunnelRequestTest, TheStartSetsTheTimeLimitThePathAndWhetherItRestores) {
  TunnelStart start = Start(kAddress);
  start.reconnect = true;
  start.timeout = std::chrono::seconds(10);
  start.plan.trail.Next("http://127.0.0.1:5000/a?b=1", start.plan.target);
  start.plan.target.nas_port = 5000;
  const TunnelRequest request = MakeTunnelRequest(start, Secret(), 0, "C:\\T\\");
  EXPECT_EQ(request.timeout, std::chrono::seconds(10));
  EXPECT_EQ(request.probe.path, "/a?b=1");
  EXPECT_TRUE(request.restore);
  EXPECT_THAT(request.options, ::testing::Contains("9999:192.168.42.2:5000"));
  // A Connect's own start probes the start page and is no restore.
  const TunnelRequest first = MakeTunnelRequest(Start(kAddress), Secret(), 0, "C:\\T\\");
  EXPECT_EQ(first.probe.path, "/");
  EXPECT_FALSE(first.restore);
}

TEST(MakeTunnelRequestTest, AKeyWithAPassphraseNeedsOneTyped) {
  try {
    MakeTunnelRequest(Start(kAddress, WithKey(true)), Secret(), 0, "C:\\T\\");
    ADD_FAILURE() << "started without a passphrase";
  } catch (const Failure& failure) {
    EXPECT_THAT(failure.what(), HasSubstr("\"C:\\keys\\pi.ppk\" is protected by a passphrase"));
  }
  EXPECT_THROW(
      MakeTunnelRequest(Start(kAddress, WithKey(true)), Secret(std::string("a\nb")), 0, "C:\\T\\"),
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
