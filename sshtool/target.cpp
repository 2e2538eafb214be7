// Where the tunnel goes: the SSH host from the address field, the NAS and the local end.
#include "sshtool/target.h"

#include <algorithm>

#include "base/failure.h"
#include "base/messages.h"
#include "base/settings_keys.h"
#include "base/text.h"

namespace kestrune {

namespace {

// Characters that would let a host name turn into something else on plink's command line: a
// second word, a user name, a list, a path or a proxy command.
bool ForbiddenInHost(char c) {
  const auto code = static_cast<unsigned char>(c);
  return code <= 32 || code == 127 || c == '@' || c == ',' || c == '/' || c == '\\' || c == '[' ||
         c == ']';
}

// A name or address that plink can only take as a host.
bool PlainHost(std::string_view host) {
  return !host.empty() && host.front() != '-' &&
         std::none_of(host.begin(), host.end(), ForbiddenInHost);
}

}  // namespace

unsigned short ParsePort(std::string_view text) {
  if (text.empty() || text.size() > 5) return 0;
  unsigned value = 0;
  for (char c : text) {
    if (!IsAsciiDigit(c)) return 0;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value >= 1 && value <= 65535 ? static_cast<unsigned short>(value) : 0;
}

bool IsIpv6(std::string_view host) { return host.find(':') != std::string_view::npos; }

std::string HostAndPort(const std::string& host, unsigned short port) {
  return (IsIpv6(host) ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

SshAddress ParseSshAddress(std::string_view field) {
  const auto refuse = [] { return Failure(AddressFieldMessage()); };
  SshAddress address;
  std::string_view host = field;
  std::string_view port;
  if (!field.empty() && field.front() == '[') {
    const size_t close = field.find(']');
    if (close == std::string_view::npos) throw refuse();
    host = field.substr(1, close - 1);
    const std::string_view rest = field.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') throw refuse();
      port = rest.substr(1);
      if (port.empty()) throw refuse();
    }
    if (!IsIpv6(host)) throw refuse();
  } else if (const size_t colon = field.find(':');
             colon != std::string_view::npos &&
             field.find(':', colon + 1) == std::string_view::npos) {
    host = field.substr(0, colon);
    port = field.substr(colon + 1);
    if (port.empty()) throw refuse();
  }
  if (!PlainHost(host)) throw refuse();
  if (!port.empty()) {
    address.port = ParsePort(port);
    if (address.port == 0) throw refuse();
  }
  address.host = std::string(host);
  return address;
}

TunnelTarget ParseTarget(const TargetSettings& settings) {
  const auto port = [&](const char* key, const std::string& value, unsigned short fallback) {
    if (value.empty()) return fallback;
    const unsigned short parsed = ParsePort(value);
    if (parsed == 0) throw Failure(PortEntryMessage(key, value));
    return parsed;
  };

  TunnelTarget target;
  target.nas_host = settings.nasip.empty() ? std::string(NAS_IP) : settings.nasip;
  // Brackets are how people write IPv6 addresses; the forward adds its own.
  if (target.nas_host.size() > 2 && target.nas_host.front() == '[' &&
      target.nas_host.back() == ']') {
    target.nas_host = target.nas_host.substr(1, target.nas_host.size() - 2);
    if (!IsIpv6(target.nas_host)) target.nas_host = settings.nasip;
  }
  if (!PlainHost(target.nas_host)) {
    throw Failure(NasIpEntryMessage(settings.nasip));
  }
  target.nas_port = port(kKeyNasPort, settings.nasport, NAS_WEB_INTERFACE_PORT);
  const std::string scheme = AsciiLower(settings.nasscheme);
  if (scheme.empty() || scheme == "http" || scheme == "https") {
    target.scheme = scheme.empty() ? "http" : scheme;
  } else {
    throw Failure(NasSchemeEntryMessage(settings.nasscheme));
  }
  target.local_port = port(kKeyLocalPort, settings.localport, TUNNEL_PORT);
  return target;
}

TunnelTarget DefaultTarget() { return ParseTarget({}); }

}  // namespace kestrune
