// The NAS probe: the request and the ClientHello it sends, and reading the answer's head.
#include "sshtool/nas_probe.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kestrune {
namespace {

using State = HttpAnswerReader::State;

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

// Bytes written as hex pairs, blanks between them ignored.
std::string Hex(std::string_view pairs) {
  std::string bytes;
  std::string digits;
  for (char c : pairs) {
    if (c == ' ') continue;
    digits += c;
    if (digits.size() == 2) {
      bytes += static_cast<char>(std::stoi(digits, nullptr, 16));
      digits.clear();
    }
  }
  return bytes;
}

TEST(TlsClientHelloTest, IsOneHandshakeRecordWithConsistentLengthsAndNoServerName) {
  // Written from the TLS record and ClientHello layouts: record header, handshake header, the
  // hello's fields, then each extension as type, length and body.
  const std::string expected = Hex(
      // record: handshake (0x16), version 3.1 for the first flight, 113 bytes follow
      "16 0301 0071"
      // handshake: ClientHello (1), 109 bytes follow
      "01 00006d"
      // client version TLS 1.2, the 32-byte client random, no session id
      "0303"
      "4b4c4d4e4f505152535455565758595a5b5c5d5e5f606162636465666768696a"
      "00"
      // 12 cipher suites (24 bytes): ECDHE-ECDSA/RSA with AES-GCM and ChaCha20, then the rest
      "0018 c02b c02f c02c c030 cca9 cca8 009e 009f c013 c014 002f 0035"
      // one compression method: none
      "01 00"
      // 44 bytes of extensions, and no server_name (type 0): the NAS is reached by address
      "002c"
      "000a 0008 0006 001d 0017 0018"  // supported groups: x25519, P-256, P-384
      "000b 0002 01 00"                // point formats: uncompressed
      "000d 0016 0014 0403 0503 0603 0804 0805 0806 0401 0501 0601 0201");  // signatures
  const std::string hello = TlsClientHello();
  EXPECT_EQ(hello, expected);

  // The lengths, read back, cover exactly the bytes after them.
  ASSERT_GE(hello.size(), 9u);
  const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(hello[at]); };
  EXPECT_EQ(byte(3) * 256u + byte(4), hello.size() - 5);
  EXPECT_EQ((byte(6) << 16) + byte(7) * 256u + byte(8), hello.size() - 9);
}

TEST(ProbeAnswerTest, TlsAnswersAtItsFirstByteHttpOnceItsHeadIsRead) {
  NasProbe tls;
  tls.kind = NasProbe::Kind::kTls;
  EXPECT_EQ(ProbeBytes(tls), TlsClientHello());
  ProbeAnswer tls_answer(NasProbe::Kind::kTls);
  EXPECT_TRUE(tls_answer.Take("\x15"));  // an alert is an answer too
  EXPECT_EQ(tls_answer.http(), State::kIncomplete);
  EXPECT_EQ(tls_answer.redirect(), std::nullopt);

  NasProbe http;
  http.host_header = "127.0.0.1:9999";
  EXPECT_EQ(ProbeBytes(http), ProbeRequest(http));
  struct Case {
    const char* name;
    std::vector<std::string_view> pieces;
    std::vector<bool> taken;  // what Take says after each piece
    State state;
    std::optional<std::string> redirect;
  } cases[] = {
      {"a page, cut in its head",
       {"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n", "\r\n<html>"},
       {false, true},
       State::kComplete,
       std::nullopt},
      {"a redirect",
       {"HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:5000/\r\n\r\n"},
       {true},
       State::kComplete,
       "http://127.0.0.1:5000/"},
      {"a Location without a redirect status",
       {"HTTP/1.1 200 OK\r\nLocation: /x\r\n\r\n"},
       {true},
       State::kComplete,
       std::nullopt},
      {"no HTTP at all: done at once", {"SSH-2.0-x\r\n"}, {true}, State::kMalformed, std::nullopt},
  };
  for (const Case& c : cases) {
    ProbeAnswer answer(NasProbe::Kind::kHttp);
    for (std::size_t i = 0; i < c.pieces.size(); ++i) {
      EXPECT_EQ(answer.Take(c.pieces[i]), c.taken[i]) << c.name << " piece " << i;
    }
    EXPECT_EQ(answer.http(), c.state) << c.name;
    EXPECT_EQ(answer.redirect(), c.redirect) << c.name;
  }
}

}  // namespace
}  // namespace kestrune
