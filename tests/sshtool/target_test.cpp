// The address field and the settings file's target entries: what is taken, and what is refused.
#include "sshtool/target.h"

#include <gtest/gtest.h>

#include "base/messages.h"
#include "base/failure.h"

namespace kestrune {
namespace {

// Without a port the result is 22. One colon splits the host from its port, but a field such as
// ::1 is taken whole as an IPv6 address, so a port after one needs brackets, which the result
// drops: [2001:db8::7]:2200 gives 2001:db8::7 and 2200.
TEST(ParseSshAddressTest, TakesTheFormsPeopleType) {
  struct Case {
    const char* field;
    const char* host;
    unsigned short port;
  } cases[] = {
      {"raspi", "raspi", 22},
      {"10.0.0.7", "10.0.0.7", 22},
      {"raspi.example.org:2222", "raspi.example.org", 2222},
      {"127.0.0.1:1", "127.0.0.1", 1},
      {"h:65535", "h", 65535},
      {"::1", "::1", 22},
      {"fe80::1%3", "fe80::1%3", 22},
      {"[::1]", "::1", 22},
      {"[2001:db8::7]:2200", "2001:db8::7", 2200},
      {"j\xc3\xbcrgens-nas", "j\xc3\xbcrgens-nas", 22},
  };
  for (const Case& c : cases) {
    const SshAddress address = ParseSshAddress(c.field);
    EXPECT_EQ(address.host, c.host) << c.field;
    EXPECT_EQ(address.port, c.port) << c.field;
  }
}

// The host ends up as a bare argument on plink's command line, where a leading dash would make it
// an option; brackets don't excuse one either, as [-x::1] shows. Brackets hold IPv6 addresses
// only, so [raspi] is refused. A port is plain digits from 1 to 65535: 0, 65536 and +22 all fail.
TEST(ParseSshAddressTest, RefusesAnythingThatIsNotJustAHost) {
  const char* refused[] = {
      "",           "a b",     "-oProxyCommand=calc",
      "pi@raspi",   "a,b",     "a/b",
      "a\\b",       "a\tb",    "a\x7f",
      "host:",      "host:0",  "host:65536",
      "host:99999", "host:-1", "host:22a",
      ":22",        "[::1",    "[::1]x",
      "[::1]:",     "[raspi]", "[]:22",
      "[-x::1]",    "h:+22",   "a]b",
  };
  for (const char* field : refused) {
    try {
      ParseSshAddress(field);
      // Reached only if nothing was thrown. It records the failure without leaving the loop, so
      // the remaining fields are still tried.
      ADD_FAILURE() << "taken: " << field;
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.what(), AddressFieldMessage()) << field;
    }
  }
}

TEST(ParseTargetTest, EmptyEntriesGiveTheUsualNas) {
  const TunnelTarget target = ParseTarget({});
  EXPECT_EQ(target.nas_host, "192.168.42.2");
  EXPECT_EQ(target.nas_port, 80);
  EXPECT_EQ(target.scheme, "http");
  EXPECT_EQ(target.local_port, 9999);
}

// Each empty entry falls back on its own, and the port's default doesn't follow the scheme: HTTPS
// with no nasport still gives 80. The scheme is taken in any case and stored in lower case.
TEST(ParseTargetTest, TakesValidEntries) {
  struct Case {
    TargetSettings settings;
    TunnelTarget expected;
  } cases[] = {
      {{"192.168.42.3", "8080", "", ""}, {"192.168.42.3", 8080, "http", 9999}},
      {{"nas.lan", "5001", "https", "19999"}, {"nas.lan", 5001, "https", 19999}},
      {{"fd00::2", "", "HTTPS", ""}, {"fd00::2", 80, "https", 9999}},
      {{"[fd00::2]", "443", "Http", "1"}, {"fd00::2", 443, "http", 1}},
  };
  for (const Case& c : cases) {
    const TunnelTarget target = ParseTarget(c.settings);
    EXPECT_EQ(target.nas_host, c.expected.nas_host) << c.settings.nasip;
    EXPECT_EQ(target.nas_port, c.expected.nas_port) << c.settings.nasport;
    EXPECT_EQ(target.scheme, c.expected.scheme) << c.settings.nasscheme;
    EXPECT_EQ(target.local_port, c.expected.local_port) << c.settings.localport;
  }
}

// The value is quoted as it stands, without trimming: "80 " is refused, and its space shows as two
// before "is".
TEST(ParseTargetTest, RefusalsNameTheEntryAndItsValue) {
  struct Case {
    TargetSettings settings;
    const char* start;  // the message begins with this
  } cases[] = {
      {{"", "", "", "abc"},
       "The settings file's entry localport=abc is not valid: it must be a port"},
      {{"", "", "", "0"}, "The settings file's entry localport=0 is not valid"},
      {{"", "70000", "", ""}, "The settings file's entry nasport=70000 is not valid"},
      {{"", "80 ", "", ""}, "The settings file's entry nasport=80  is not valid"},
      {{"", "", "ftp", ""},
       "The settings file's entry nasscheme=ftp is not valid: it must be http"},
      {{"-oProxyCommand=calc", "", "", ""},
       "The settings file's entry nasip=-oProxyCommand=calc is"},
      {{"nas 2", "", "", ""}, "The settings file's entry nasip=nas 2 is not valid"},
      {{"root@nas", "", "", ""}, "The settings file's entry nasip=root@nas is not valid"},
      {{"[nas]", "", "", ""}, "The settings file's entry nasip=[nas] is not valid"},
  };
  for (const Case& c : cases) {
    try {
      ParseTarget(c.settings);
      ADD_FAILURE() << "taken: " << c.start;
    } catch (const Failure& failure) {
      // Searching backwards from position 0 can match only there, so 0 means the message begins
      // with the text and anything else gives npos. The rest of the message is left unchecked.
      EXPECT_EQ(std::string(failure.what()).rfind(c.start, 0), 0u) << failure.what();
    }
  }
}

}  // namespace
}  // namespace kestrune
