// The NAS's first answer through the tunnel: the request the browser will send, reading the
// status line and headers that come back, and where a redirect in them leads.
#include "sshtool/http_answer.h"

#include <algorithm>

#include "base/settings_keys.h"
#include "base/text.h"

namespace kestrune {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// Browsers take a backslash for a slash in http and https addresses.
bool IsSlash(char c) { return c == '/' || c == '\\'; }

// The length of the scheme that begins `text` ("http" in "http://..."), 0 when there is none.
std::size_t SchemeLength(std::string_view text) {
  if (text.empty() || !IsAlpha(text[0])) return 0;
  std::size_t length = 1;
  while (length < text.size() &&
         (IsAlpha(text[length]) || IsDigit(text[length]) ||
          std::string_view("+-.").find(text[length]) != std::string_view::npos)) {
    ++length;
  }
  return length < text.size() && text[length] == ':' ? length : 0;
}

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
  if (line.size() < 12 || line.substr(0, 5) != "HTTP/" || !IsDigit(line[5]) || line[6] != '.' ||
      !IsDigit(line[7]) || line[8] != ' ') {
    return 0;
  }
  const std::string_view code = line.substr(9, 3);
  if (!std::all_of(code.begin(), code.end(), IsDigit)) return 0;
  if (line.size() > 12 && line[12] != ' ') return 0;
  const int status = (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
  return status >= 100 && status <= 599 ? status : 0;
}

unsigned short DefaultPort(std::string_view scheme) { return scheme == "https" ? 443 : 80; }

// The path as a browser sends it: blanks, quotes, angle brackets, backquotes, braces, control
// and non-ASCII bytes percent-encoded, so that nothing in it can end the address the browser is
// handed.
std::string EncodePath(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  for (char c : path) {
    const auto code = static_cast<unsigned char>(c);
    if (code <= 32 || code >= 127 ||
        std::string_view("\"<>`{}").find(c) != std::string_view::npos) {
      encoded += '%';
      encoded += kHex[code >> 4];
      encoded += kHex[code & 0xF];
    } else {
      encoded += c;
    }
  }
  return encoded;
}

// The parts of an absolute http or https address that matter here.
struct Address {
  std::string scheme;
  std::string host;  // lower case, IPv6 without brackets
  unsigned short port = 0;
  std::string path;  // path and query, at least "/"; the fragment stays with the browser
};

// `rest` follows the scheme's colon or stands for a scheme-relative "//host..."; nullopt for
// anything a browser could not go to.
std::optional<Address> ParseAuthorityAndPath(std::string scheme, std::string_view rest) {
  if (rest.size() < 2 || !IsSlash(rest[0]) || !IsSlash(rest[1])) return std::nullopt;
  rest.remove_prefix(2);
  const std::size_t authority_end = rest.find_first_of("/\\?#");
  std::string_view authority = rest.substr(0, authority_end);
  std::string_view path =
      authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end);
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);  // user information: the browser goes to the host after it
  }
  Address address;
  address.scheme = std::move(scheme);
  std::string_view host = authority;
  std::string_view port;
  if (!authority.empty() && authority.front() == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(1, close - 1);
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      port = after.substr(1);
    }
  } else if (const std::size_t colon = authority.find(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty()) return std::nullopt;
  address.host = AsciiLower(host);
  address.port = port.empty() ? DefaultPort(address.scheme) : ParsePort(port);
  if (address.port == 0) return std::nullopt;
  path = path.substr(0, path.find('#'));
  address.path = path.empty() || path.front() == '?' ? "/" + std::string(path) : std::string(path);
  const std::size_t query = std::min(address.path.find('?'), address.path.size());
  std::replace(address.path.begin(), address.path.begin() + static_cast<std::ptrdiff_t>(query),
               '\\', '/');
  address.path = EncodePath(address.path);
  return address;
}

std::string VisitKey(const std::string& scheme, unsigned short port, const std::string& path) {
  return scheme + " " + std::to_string(port) + " " + path;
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
    if (AsciiLower(line.substr(0, colon)) == "location" && !location_) {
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

Redirect ResolveRedirect(std::string_view location, const TunnelTarget& target) {
  const std::string text = Trim(location);
  Redirect redirect;
  // Browsers drop tabs and line breaks from an address before they read it, so the host and port
  // they go to are not the ones read here: such an address is never followed.
  if (std::any_of(text.begin(), text.end(), [](char c) {
        const auto code = static_cast<unsigned char>(c);
        return code < 0x20 || code == 0x7F;
      })) {
    redirect.kind = Redirect::Kind::kElsewhere;
    return redirect;
  }
  std::optional<Address> address;
  if (const std::size_t scheme_end = SchemeLength(text); scheme_end > 0) {
    const std::string scheme = AsciiLower(std::string_view(text).substr(0, scheme_end));
    if (scheme == "http" || scheme == "https") {
      address = ParseAuthorityAndPath(scheme, std::string_view(text).substr(scheme_end + 1));
    }
    if (!address) {
      redirect.kind = Redirect::Kind::kElsewhere;
      return redirect;
    }
  } else if (text.size() >= 2 && IsSlash(text[0]) && IsSlash(text[1])) {
    // "//host/path" keeps the scheme; so does "/\host", which browsers read the same way.
    address = ParseAuthorityAndPath(target.scheme, text);
    if (!address) {
      redirect.kind = Redirect::Kind::kElsewhere;
      return redirect;
    }
  } else {
    return redirect;  // a path on the same page's address: through the tunnel as it is
  }

  const bool local =
      address->host == "127.0.0.1" || address->host == "localhost" || address->host == "::1";
  if (!local && address->host != AsciiLower(target.nas_host)) {
    redirect.kind = Redirect::Kind::kElsewhere;
    return redirect;
  }
  redirect.scheme = address->scheme;
  redirect.path = address->path;
  redirect.nas_port = address->port;
  if (local && address->port == target.local_port) {
    // The NAS named the address the browser came to: the tunnel itself.
    if (address->scheme == target.scheme) return redirect;
    redirect.nas_port = target.nas_port;
  }
  redirect.kind = Redirect::Kind::kFollow;
  return redirect;
}

void RedirectTrail::Start(const TunnelTarget& target) {
  visited_ = {VisitKey(target.scheme, target.nas_port, "/")};
  path_.clear();
}

Redirect RedirectTrail::Next(std::string_view location, const TunnelTarget& target) {
  Redirect redirect = ResolveRedirect(location, target);
  if (redirect.kind != Redirect::Kind::kFollow) return redirect;
  const std::string key = VisitKey(redirect.scheme, redirect.nas_port, redirect.path);
  const bool seen = std::find(visited_.begin(), visited_.end(), key) != visited_.end();
  if (seen || visited_.size() > static_cast<std::size_t>(MAX_REDIRECT_HOPS)) {
    redirect.kind = Redirect::Kind::kLoop;
    return redirect;
  }
  visited_.push_back(key);
  path_ = redirect.path;
  return redirect;
}

std::string RedirectOutOfReachMessage(std::string_view location, bool loop,
                                      std::string_view settings_file) {
  std::string message = "The NAS sends the browser on to " + ShownText(Trim(location)) +
                        ", which this tunnel does not reach.";
  if (loop) {
    return message + " Its redirects go round in a circle, or on for more than " +
           std::to_string(MAX_REDIRECT_HOPS) + " steps. Set " + kKeyNasPort + " and " +
           kKeyNasScheme + " in the section [" + kSettingsSection + "] of the settings file (" +
           std::string(settings_file) +
           ") to the port and scheme of the NAS's page, and press Connect again. The tunnel stays "
           "open.";
  }
  return message + " If the NAS's page is there, set " + kKeyNasIp + ", " + kKeyNasPort + " and " +
         kKeyNasScheme + " in the section [" + kSettingsSection + "] of the settings file (" +
         std::string(settings_file) +
         ") to that address, port and scheme as the SSH host sees them, and press Connect again. "
         "The tunnel stays open.";
}

}  // namespace kestrune
