// The NAS probe: the first bytes sent through a fresh tunnel (an http request as the browser
// sends it, or a TLS ClientHello) and what counts as the NAS answering them.
#include "sshtool/nas_probe.h"

#include <algorithm>
#include <initializer_list>

#include "base/text.h"

namespace kestrune {

namespace {

// A header name: visible characters without the separators that HTTP forbids in a token.
bool IsToken(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    const auto code = static_cast<unsigned char>(c);
    return code > 32 && code < 127 &&
           std::string_view("()<>@,;:\\\"/[]?={}").find(c) == std::string_view::npos;
  });
}

// "HTTP/1.1 302 Found": the status code, or 0 when the line is no status line.
int StatusCode(std::string_view line) {
  if (line.size() < 12 || line.substr(0, 5) != "HTTP/" || !IsAsciiDigit(line[5]) ||
      line[6] != '.' || !IsAsciiDigit(line[7]) || line[8] != ' ') {
    return 0;
  }
  const std::string_view code = line.substr(9, 3);
  if (!std::all_of(code.begin(), code.end(), IsAsciiDigit)) return 0;
  if (line.size() > 12 && line[12] != ' ') return 0;
  const int status = (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
  return status >= 100 && status <= 599 ? status : 0;
}

}  // namespace

std::string BrowserHost(unsigned short local_port) {
  return "127.0.0.1:" + std::to_string(local_port);
}

std::string ProbeRequest(const NasProbe& probe) {
  return "GET " + (probe.path.empty() ? std::string("/") : probe.path) +
         " HTTP/1.1\r\nHost: " + probe.host_header +
         "\r\nUser-Agent: Kestrune\r\nAccept: text/html,*/*\r\nConnection: close\r\n\r\n";
}

HttpAnswerReader::State HttpAnswerReader::Feed(std::string_view bytes) {
  if (state_ != State::kIncomplete) return state_;
  const std::size_t searched = head_.size() < 3 ? 0 : head_.size() - 3;
  // At most one byte beyond the limit is kept: enough to know that the head is too long.
  head_.append(bytes.substr(0, MAX_ANSWER_HEAD + 1 - head_.size()));
  // Anything that does not begin like a status line is refused at once, not after the wait.
  const std::size_t known = std::min<std::size_t>(head_.size(), 5);
  if (head_.compare(0, known, std::string_view("HTTP/").substr(0, known)) != 0) {
    return state_ = State::kMalformed;
  }
  std::size_t end = std::string::npos;
  for (std::size_t at = head_.find('\n', searched); at != std::string::npos;
       at = head_.find('\n', at + 1)) {
    // The blank line: "\n\n" or "\n\r\n".
    if (at + 1 < head_.size() && head_[at + 1] == '\n') {
      end = at + 1;
      break;
    }
    if (at + 2 < head_.size() && head_[at + 1] == '\r' && head_[at + 2] == '\n') {
      end = at + 2;
      break;
    }
  }
  if (end == std::string::npos) {
    if (head_.size() > MAX_ANSWER_HEAD) state_ = State::kMalformed;
    return state_;
  }
  if (end + 1 > MAX_ANSWER_HEAD) return state_ = State::kMalformed;
  head_.resize(end + 1);
  return state_ = Parse();
}

HttpAnswerReader::State HttpAnswerReader::Parse() {
  if (head_.find('\0') != std::string::npos) return State::kMalformed;
  bool first = true;
  bool in_location = false;  // the latest header is Location, so a folded line continues it
  bool malformed = false;
  ForEachLine(head_, [&](std::string_view line) {
    if (malformed) return;
    if (first) {
      first = false;
      status_ = StatusCode(line);
      malformed = status_ == 0;
      return;
    }
    if (line.empty()) return;
    if (line.front() == ' ' || line.front() == '\t') {
      if (in_location) *location_ += " " + Trim(line);
      return;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || !IsToken(line.substr(0, colon))) {
      malformed = true;
      return;
    }
    in_location = false;
    if (EqualsIgnoringAsciiCase(line.substr(0, colon), "location") && !location_) {
      location_ = Trim(line.substr(colon + 1));
      in_location = true;
    }
  });
  if (malformed) {
    location_.reset();
    return State::kMalformed;
  }
  if (location_) *location_ = Trim(*location_);
  return State::kComplete;
}

bool HttpAnswerReader::IsRedirect() const {
  if (state_ != State::kComplete || !location_) return false;
  return status_ == 301 || status_ == 302 || status_ == 303 || status_ == 307 || status_ == 308;
}

std::string TlsClientHello() {
  const auto u16 = [](std::string& out, unsigned value) {
    out += static_cast<char>(value >> 8);
    out += static_cast<char>(value & 0xFF);
  };
  std::string extensions;
  const auto extension = [&](unsigned type, const std::string& body) {
    u16(extensions, type);
    u16(extensions, static_cast<unsigned>(body.size()));
    extensions += body;
  };
  const auto list16 = [&](std::initializer_list<unsigned> values) {
    std::string body;
    u16(body, static_cast<unsigned>(values.size() * 2));
    for (unsigned value : values) u16(body, value);
    return body;
  };
  extension(0x000a, list16({0x001d, 0x0017, 0x0018}));  // x25519, P-256, P-384
  extension(0x000b, std::string("\x01\x00", 2));        // uncompressed points
  extension(0x000d, list16({0x0403, 0x0503, 0x0603, 0x0804, 0x0805, 0x0806, 0x0401, 0x0501, 0x0601,
                            0x0201}));

  std::string hello("\x03\x03", 2);
  for (int i = 0; i < 32; ++i) hello += static_cast<char>(0x4b + i);  // client random
  hello += '\0';                                                      // no session id
  const std::string suites = list16({0xc02b, 0xc02f, 0xc02c, 0xc030, 0xcca9, 0xcca8, 0x009e, 0x009f,
                                     0xc013, 0xc014, 0x002f, 0x0035});
  hello += suites;
  hello += std::string("\x01\x00", 2);  // no compression
  u16(hello, static_cast<unsigned>(extensions.size()));
  hello += extensions;

  std::string handshake("\x01", 1);
  handshake += static_cast<char>(0);
  u16(handshake, static_cast<unsigned>(hello.size()));
  handshake += hello;
  std::string record("\x16\x03\x01", 3);
  u16(record, static_cast<unsigned>(handshake.size()));
  return record + handshake;
}

std::string ProbeBytes(const NasProbe& probe) {
  return probe.kind == NasProbe::Kind::kTls ? TlsClientHello() : ProbeRequest(probe);
}

bool ProbeAnswer::Take(std::string_view bytes) {
  return tls_ || reader_.Feed(bytes) != HttpAnswerReader::State::kIncomplete;
}

std::optional<std::string> ProbeAnswer::redirect() const {
  if (!reader_.IsRedirect()) return std::nullopt;
  return reader_.location();
}

}  // namespace kestrune
