// Reading the NAS's first answer, and where its redirects lead seen from the tunnel.
#include "sshtool/http_answer.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "sshtool/plink.h"

namespace kestrune {
namespace {

using State = HttpAnswerReader::State;
using Kind = Redirect::Kind;

// Bytes that may hold NULs.
template <std::size_t N>
std::string Bytes(const char (&text)[N]) {
  return std::string(text, N - 1);
}

struct Read {
  State state;
  int status;
  std::optional<std::string> location;
};

Read Feed(const std::vector<std::string_view>& pieces) {
  HttpAnswerReader reader;
  for (std::string_view piece : pieces) reader.Feed(piece);
  if (reader.state() != State::kComplete) return {reader.state(), 0, std::nullopt};
  return {reader.state(), reader.status(), reader.location()};
}

TEST(HttpAnswerReaderTest, ReadsTheHeadHoweverTheAnswerIsCut) {
  struct Case {
    const char* name;
    std::string bytes;
    State state;
    int status;
    std::optional<std::string> location;
    bool redirect;
  } cases[] = {
      {"port redirect", "HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:5000/\r\n\r\n",
       State::kComplete, 302, "http://127.0.0.1:5000/", true},
      {"bare LF line ends, name in any case, blanks around the value",
       "HTTP/1.0 301 Moved\nServer: x\nLOCATION:   /webman/  \n\n", State::kComplete, 301,
       "/webman/", true},
      {"the first of two Locations",
       "HTTP/1.1 307 T\r\nLocation: https://127.0.0.1/\r\nlocation: /other\r\n\r\n",
       State::kComplete, 307, "https://127.0.0.1/", true},
      {"a body after the head is not read",
       Bytes("HTTP/1.1 308 P\r\nLocation: /a\r\n\r\n<html>\0\xff garbage"), State::kComplete, 308,
       "/a", true},
      {"a page", "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n<html>", State::kComplete, 200,
       std::nullopt, false},
      {"a login the browser shows", "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic\r\n\r\n",
       State::kComplete, 401, std::nullopt, false},
      {"a redirect status without Location", "HTTP/1.1 302 Found\r\n\r\n", State::kComplete, 302,
       std::nullopt, false},
      {"a Location without a redirect status", "HTTP/1.1 201 Created\r\nLocation: /x\r\n\r\n",
       State::kComplete, 201, "/x", false},
      {"a status line without a reason", "HTTP/1.1 404\r\n\r\n", State::kComplete, 404,
       std::nullopt, false},
      {"headers still coming", "HTTP/1.1 302 Found\r\nLocation: /a\r\n", State::kIncomplete, 0,
       std::nullopt, false},
      {"an SSH banner", "SSH-2.0-OpenSSH_9.2\r\n", State::kMalformed, 0, std::nullopt, false},
      {"a TLS alert", Bytes("\x15\x03\x01\x00\x02\x02\x28"), State::kMalformed, 0, std::nullopt,
       false},
      {"a page without a head", "<html><body>hi</body></html>\r\n\r\n", State::kMalformed, 0,
       std::nullopt, false},
      {"a status that is no number", "HTTP/1.1 2OO OK\r\n\r\n", State::kMalformed, 0, std::nullopt,
       false},
      {"a status out of range", "HTTP/1.1 999 Odd\r\n\r\n", State::kMalformed, 0, std::nullopt,
       false},
      {"a header line without a colon", "HTTP/1.1 302 Found\r\nLocation /a\r\n\r\n",
       State::kMalformed, 0, std::nullopt, false},
      {"a header name with a blank", "HTTP/1.1 302 Found\r\nNew Location: /a\r\n\r\n",
       State::kMalformed, 0, std::nullopt, false},
      {"a NUL in a header", Bytes("HTTP/1.1 302 Found\r\nLocation: /a\0b\r\n\r\n"),
       State::kMalformed, 0, std::nullopt, false},
  };
  for (const Case& c : cases) {
    // Whole, byte by byte, and in two pieces cut at every place.
    std::vector<std::vector<std::string_view>> ways{{c.bytes}, {}};
    for (std::size_t i = 0; i < c.bytes.size(); ++i) {
      ways[1].push_back(std::string_view(c.bytes).substr(i, 1));
      const std::string_view all(c.bytes);
      ways.push_back({all.substr(0, i), all.substr(i)});
    }
    for (const auto& pieces : ways) {
      const Read read = Feed(pieces);
      const std::string how = std::string(c.name) + ", in " + std::to_string(pieces.size()) +
                              " pieces, the first " + std::to_string(pieces[0].size()) + " long";
      EXPECT_EQ(read.state, c.state) << how;
      EXPECT_EQ(read.status, c.status) << how;
      EXPECT_EQ(read.location, c.location) << how;
    }
    HttpAnswerReader reader;
    reader.Feed(c.bytes);
    EXPECT_EQ(reader.IsRedirect(), c.redirect) << c.name;
  }
}

TEST(HttpAnswerReaderTest, GarbageIsRefusedAtItsFirstByte) {
  HttpAnswerReader reader;
  EXPECT_EQ(reader.Feed("H"), State::kIncomplete);
  EXPECT_EQ(reader.Feed("TTP"), State::kIncomplete);
  EXPECT_EQ(reader.Feed("x"), State::kMalformed);
  // Once decided, more bytes change nothing.
  EXPECT_EQ(reader.Feed("/1.1 200 OK\r\n\r\n"), State::kMalformed);
}

TEST(HttpAnswerReaderTest, AHeadIsBoundedInSize) {
  const std::string start = "HTTP/1.1 302 Found\r\nLocation: /a\r\nX-Filler: ";
  const std::string end = "\r\n\r\n";
  const std::string filler(MAX_ANSWER_HEAD - start.size() - end.size(), 'f');
  // Exactly at the limit is read; one byte more is not, whether the end comes or never does.
  EXPECT_EQ(Feed({start, filler, end}).state, State::kComplete);
  EXPECT_EQ(Feed({start, filler, "f", end}).state, State::kMalformed);
  HttpAnswerReader endless;
  endless.Feed(start);
  const std::string megabyte(1 << 20, 'f');
  EXPECT_EQ(endless.Feed(megabyte), State::kMalformed);
}

TEST(ProbeRequestTest, AsksForThePageAsTheBrowserWill) {
  NasProbe probe;
  probe.host_header = BrowserHost(9999);
  probe.path = "/webman/?lang=en";
  const std::string request = ProbeRequest(probe);
  EXPECT_EQ(request.substr(0, request.find("\r\n", request.find("\r\n") + 2)),
            "GET /webman/?lang=en HTTP/1.1\r\nHost: 127.0.0.1:9999");
  EXPECT_EQ(request.substr(request.size() - 4), "\r\n\r\n");
  EXPECT_EQ(request.find("\r\n\r\n"), request.size() - 4);
}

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
  // Each row: the redirects, each answered where the one before led, and the verdict on the last.
  struct Case {
    const char* name;
    std::vector<const char*> locations;
    Kind last;
    std::string path;  // where the browser and the next probe go
  } cases[] = {
      {"one hop", {"http://127.0.0.1:5000/webman/"}, Kind::kFollow, "/webman/"},
      {"there and back", {"http://127.0.0.1:5000/", "http://127.0.0.1:80/"}, Kind::kLoop, "/"},
      {"to itself", {"http://127.0.0.1:5000/", "http://127.0.0.1:5000/"}, Kind::kLoop, "/"},
      {"to the start page the tunnel already shows", {"http://192.168.42.2/"}, Kind::kLoop, ""},
      {"the same port, another page", {"http://192.168.42.2/dsm/"}, Kind::kFollow, "/dsm/"},
      {"three hops",
       {"http://127.0.0.1:5001/", "http://127.0.0.1:5002/", "https://127.0.0.1:5003/"},
       Kind::kFollow,
       "/"},
      {"a fourth hop",
       {"http://127.0.0.1:5001/", "http://127.0.0.1:5002/", "http://127.0.0.1:5003/",
        "http://127.0.0.1:5004/"},
       Kind::kLoop,
       "/"},
      {"within reach after a hop", {"http://127.0.0.1:5000/a", "/b"}, Kind::kWithinReach, "/a"},
      {"elsewhere after a hop",
       {"http://127.0.0.1:5000/", "http://10.0.0.1/"},
       Kind::kElsewhere,
       "/"},
  };
  for (const Case& c : cases) {
    TunnelTarget target = DefaultTarget();
    RedirectTrail trail;
    trail.Start(target);
    Redirect redirect;
    for (const char* location : c.locations) {
      redirect = trail.Next(location, target);
      target.scheme = redirect.scheme.empty() ? target.scheme : redirect.scheme;
      target.nas_port = redirect.nas_port == 0 ? target.nas_port : redirect.nas_port;
    }
    EXPECT_EQ(redirect.kind, c.last) << c.name;
    EXPECT_EQ(trail.path(), c.path) << c.name;

    // A new Connect starts afresh.
    trail.Start(DefaultTarget());
    EXPECT_EQ(trail.path(), "") << c.name;
    EXPECT_EQ(trail.Next("http://127.0.0.1:5001/", DefaultTarget()).kind, Kind::kFollow) << c.name;
  }
}

TEST(RedirectMessageTest, NamesWhereTheNasSendsTheBrowserAndWhatToSet) {
  // The settings file is named after the program, whatever that is called.
  const std::string elsewhere =
      RedirectOutOfReachMessage("http://192.168.42.3:8080/", false, "tunnel.b.ini");
  EXPECT_EQ(elsewhere.rfind("The NAS sends the browser on to http://192.168.42.3:8080/, which "
                            "this tunnel does not reach.",
                            0),
            0u);
  for (const char* entry :
       {"nasip", "nasport", "nasscheme", "(tunnel.b.ini)", "The tunnel stays open."}) {
    EXPECT_NE(elsewhere.find(entry), std::string::npos) << entry;
  }
  const std::string loop = RedirectOutOfReachMessage("http://127.0.0.1:80/", true, "tunnel.b.ini");
  EXPECT_NE(loop.find("circle"), std::string::npos);
  EXPECT_NE(loop.find("settings file (tunnel.b.ini)"), std::string::npos) << loop;
  for (const std::string& message : {elsewhere, loop}) {
    EXPECT_EQ(message.find("Kestrune"), std::string::npos) << message;
  }
  // However long the Location, the box stays readable.
  EXPECT_LT(RedirectOutOfReachMessage("/" + std::string(100000, 'a'), false, "K.ini").size(),
            1000u);
  // Shown without its control characters, and cut to 200 characters with a mark.
  const std::string shown = "http://h/[31m" + std::string(186, 'x') + "\xe2\x80\xa6";
  EXPECT_EQ(RedirectOutOfReachMessage("http://h\t/\x1b[31m" + std::string(300, 'x'), false, "K.ini")
                .rfind("The NAS sends the browser on to " + shown + ", which this tunnel", 0),
            0u);
}

}  // namespace
}  // namespace kestrune
