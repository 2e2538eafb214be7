// Where a redirect from the NAS leads seen from the tunnel, and the redirects one Connect follows.
#include "sshtool/redirect.h"

#include <algorithm>
#include <optional>

#include "base/text.h"
#include "sshtool/nas_probe.h"

namespace kestrune {

namespace {

// Browsers take a backslash for a slash in http and https addresses.
bool IsSlash(char c) { return c == '/' || c == '\\'; }

// The length of the scheme that begins `text` ("http" in "http://..."), 0 when there is none.
std::size_t SchemeLength(std::string_view text) {
  if (text.empty() || !IsAsciiAlpha(text[0])) return 0;
  std::size_t length = 1;
  while (length < text.size() &&
         (IsAsciiAlpha(text[length]) || IsAsciiDigit(text[length]) ||
          std::string_view("+-.").find(text[length]) != std::string_view::npos)) {
    ++length;
  }
  return length < text.size() && text[length] == ':' ? length : 0;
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

RedirectTrail::Hop RedirectTrail::Next(std::string_view location, const TunnelTarget& target) {
  const Redirect redirect = ResolveRedirect(location, target);
  Hop hop{redirect.kind, target};
  if (redirect.kind != Redirect::Kind::kFollow) return hop;
  const std::string key = VisitKey(redirect.scheme, redirect.nas_port, redirect.path);
  const bool seen = std::find(visited_.begin(), visited_.end(), key) != visited_.end();
  if (seen || visited_.size() > static_cast<std::size_t>(MAX_REDIRECT_HOPS)) {
    hop.kind = Redirect::Kind::kLoop;
    return hop;
  }
  visited_.push_back(key);
  path_ = redirect.path;
  hop.next.scheme = redirect.scheme;
  hop.next.nas_port = redirect.nas_port;
  return hop;
}

}  // namespace kestrune
