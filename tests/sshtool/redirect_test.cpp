// Where the NAS's redirects lead seen from the tunnel, and the hops one Connect follows.
#include "sshtool/redirect.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sshtool/nas_probe.h"

namespace kestrune {
namespace {

using Kind = Redirect::Kind;

TEST(ResolveRedirectTest, WithinReachFollowedOrElsewhere) {
  const TunnelTarget nas = DefaultTarget();  // 9999 to 192.168.42.2:80, http
  const TunnelTarget v6{"fd00::2", 5000, "http", 15000};
  struct Case {
    const char* location;
    const TunnelTarget& target;
    Kind kind;
    std::string scheme = "";
    unsigned short nas_port = 0;
    std::string path = "";
  } cases[] = {
      // The browser follows these through the tunnel by itself.
      {"/webman/index.cgi", nas, Kind::kWithinReach},
      {"index.html", nas, Kind::kWithinReach},
      {"?lang=en", nas, Kind::kWithinReach},
      {"", nas, Kind::kWithinReach},
      {"http://127.0.0.1:9999/login", nas, Kind::kWithinReach},
      {"HTTP://LocalHost:9999", nas, Kind::kWithinReach},
      {"http://[::1]:9999/", nas, Kind::kWithinReach},
      // The same NAS elsewhere: the local host names with the NAS's own port.
      {"http://127.0.0.1:5000/", nas, Kind::kFollow, "http", 5000, "/"},
      {"http://localhost:8080", nas, Kind::kFollow, "http", 8080, "/"},
      {"http://127.0.0.1:5000/a/b?c=d#top", nas, Kind::kFollow, "http", 5000, "/a/b?c=d"},
      {"http://127.0.0.1:5000?x=1", nas, Kind::kFollow, "http", 5000, "/?x=1"},
      {"http://admin:pw@127.0.0.1:5000/", nas, Kind::kFollow, "http", 5000, "/"},
      {"//127.0.0.1:5000/p", nas, Kind::kFollow, "http", 5000, "/p"},
      {"http://127.0.0.1:5000\\a\\b?c\\d", nas, Kind::kFollow, "http", 5000, "/a/b?c\\d"},
      // Nothing in the path may end the address the browser is handed.
      {"http://127.0.0.1:5000/a b\"c<d>?e=f g\xc3\xa4", nas, Kind::kFollow, "http", 5000,
       "/a%20b%22c%3Cd%3E?e=f%20g%C3%A4"},
      // https without a port is 443; https on the tunnel's own port is the NAS's port with TLS.
      {"https://127.0.0.1/", nas, Kind::kFollow, "https", 443, "/"},
      {"https://127.0.0.1:5001/", nas, Kind::kFollow, "https", 5001, "/"},
      {"https://127.0.0.1:9999/x", nas, Kind::kFollow, "https", 80, "/x"},
      // The NAS's own address: its port is the NAS's, even the one the tunnel goes to already.
      {"http://192.168.42.2:5000/", nas, Kind::kFollow, "http", 5000, "/"},
      {"http://192.168.42.2/dsm/", nas, Kind::kFollow, "http", 80, "/dsm/"},
      {"http://127.0.0.1/", nas, Kind::kFollow, "http", 80, "/"},
      // IPv6 literals, for the NAS and for another host.
      {"https://[FD00::2]:5001/", v6, Kind::kFollow, "https", 5001, "/"},
      {"http://127.0.0.1:15000/", v6, Kind::kWithinReach},
      {"http://[fd00::9]:5000/", v6, Kind::kElsewhere},
      {"http://[fd00::2/", v6, Kind::kElsewhere},
      // Another host, however it is dressed up.
      {"http://192.168.42.3:8080/", nas, Kind::kElsewhere},
      {"https://nas.example.org/", nas, Kind::kElsewhere},
      {"http://127.0.0.1.nip.example:5000/", nas, Kind::kElsewhere},
      {"http://127.0.0.1@evil.example/", nas, Kind::kElsewhere},
      {"//evil.example/", nas, Kind::kElsewhere},
      {"/\\evil.example/", nas, Kind::kElsewhere},
      // Nothing a browser could go to through the tunnel.
      {"ftp://127.0.0.1/", nas, Kind::kElsewhere},
      {"javascript:alert(1)", nas, Kind::kElsewhere},
      {"http:/127.0.0.1:5000/", nas, Kind::kElsewhere},
      {"http://127.0.0.1:99999/", nas, Kind::kElsewhere},
      {"http://127.0.0.1:0/", nas, Kind::kElsewhere},
      {"http://:5000/", nas, Kind::kElsewhere},
      // A browser drops tabs and line breaks, and would go elsewhere than the address read here;
      // no control character is taken, on the NAS or within reach.
      {"http://127.0.0.1:99\t99/", nas, Kind::kElsewhere},
      {"http://127.0.0.1:5000/a\tb", nas, Kind::kElsewhere},
      {"http://127.0.0.1:50\r\n00/", nas, Kind::kElsewhere},
      {"http://127.0.0.1:5000/\x01x", nas, Kind::kElsewhere},
      {"http://127.0.0.1:5000/\x7f", nas, Kind::kElsewhere},
      {"/login\t.html", nas, Kind::kElsewhere},
  };
  for (const Case& c : cases) {
    const Redirect redirect = ResolveRedirect(c.location, c.target);
    EXPECT_EQ(redirect.kind, c.kind) << c.location;
    if (c.kind != Kind::kFollow) continue;
    EXPECT_EQ(redirect.scheme, c.scheme) << c.location;
    EXPECT_EQ(redirect.nas_port, c.nas_port) << c.location;
    EXPECT_EQ(redirect.path, c.path) << c.location;
  }
}

TEST(RedirectTrailTest, FollowsAtMostThreeHopsAndNeverInACircle) {
  // Each row: the redirects, each answered where the one before led, the verdict on the last,
  // and where the tunnel then goes (the default target is http to 192.168.42.2:80 from 9999).
  struct Case {
    const char* name;
    std::vector<const char*> locations;
    Kind last;
    std::string path;  // where the browser and the next probe go
    std::string scheme;
    unsigned short nas_port;
  } cases[] = {
      {"one hop", {"http://127.0.0.1:5000/webman/"}, Kind::kFollow, "/webman/", "http", 5000},
      {"there and back",
       {"http://127.0.0.1:5000/", "http://127.0.0.1:80/"},
       Kind::kLoop,
       "/",
       "http",
       5000},
      {"to itself",
       {"http://127.0.0.1:5000/", "http://127.0.0.1:5000/"},
       Kind::kLoop,
       "/",
       "http",
       5000},
      {"to the start page the tunnel already shows",
       {"http://192.168.42.2/"},
       Kind::kLoop,
       "",
       "http",
       80},
      {"the same port, another page",
       {"http://192.168.42.2/dsm/"},
       Kind::kFollow,
       "/dsm/",
       "http",
       80},
      {"the tunnel's own address over the other scheme keeps the NAS's port",
       {"https://127.0.0.1:9999/"},
       Kind::kFollow,
       "/",
       "https",
       80},
      {"three hops",
       {"http://127.0.0.1:5001/", "http://127.0.0.1:5002/", "https://127.0.0.1:5003/"},
       Kind::kFollow,
       "/",
       "https",
       5003},
      {"a fourth hop",
       {"http://127.0.0.1:5001/", "http://127.0.0.1:5002/", "http://127.0.0.1:5003/",
        "http://127.0.0.1:5004/"},
       Kind::kLoop,
       "/",
       "http",
       5003},
      {"within reach after a hop",
       {"http://127.0.0.1:5000/a", "/b"},
       Kind::kWithinReach,
       "/a",
       "http",
       5000},
      {"elsewhere after a hop",
       {"http://127.0.0.1:5000/", "http://10.0.0.1/"},
       Kind::kElsewhere,
       "/",
       "http",
       5000},
  };
  for (const Case& c : cases) {
    TunnelTarget target = DefaultTarget();
    RedirectTrail trail;
    trail.Start(target);
    RedirectTrail::Hop hop;
    for (const char* location : c.locations) {
      hop = trail.Next(location, target);
      if (hop.kind == Kind::kFollow) target = hop.next;
    }
    EXPECT_EQ(hop.kind, c.last) << c.name;
    EXPECT_EQ(trail.path(), c.path) << c.name;
    EXPECT_EQ(target.scheme, c.scheme) << c.name;
    EXPECT_EQ(target.nas_port, c.nas_port) << c.name;
    // A hop never moves the tunnel's ends: the NAS's address and the local port stay.
    EXPECT_EQ(target.nas_host, "192.168.42.2") << c.name;
    EXPECT_EQ(target.local_port, 9999) << c.name;

    // A new Connect starts afresh.
    trail.Start(DefaultTarget());
    EXPECT_EQ(trail.path(), "") << c.name;
    EXPECT_EQ(trail.Next("http://127.0.0.1:5001/", DefaultTarget()).kind, Kind::kFollow) << c.name;
  }
}

}  // namespace
}  // namespace kestrune
