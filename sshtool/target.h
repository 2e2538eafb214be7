// Where the tunnel goes: the SSH host from the address field, the NAS and the local end.
#pragma once

#include <string>
#include <string_view>

namespace kestrune {

inline constexpr unsigned short DEFAULT_SSH_PORT = 22;

// The usual tunnel: local port 9999 to the NAS's web interface at 192.168.42.2:80.
inline constexpr unsigned short TUNNEL_PORT = 9999;
inline constexpr char NAS_IP[] = "192.168.42.2";
inline constexpr unsigned short NAS_WEB_INTERFACE_PORT = 80;

// The SSH host as plink takes it: a host name or address (IPv6 without brackets) and a port.
struct SshAddress {
  std::string host;
  unsigned short port = DEFAULT_SSH_PORT;
};

// Reads the (trimmed) address field: host, host:port, a bare IPv6 address, [IPv6] or
// [IPv6]:port. Throws Failure with AddressFieldMessage for anything else, so that nothing in
// it can reach plink as an option or as a second host.
SshAddress ParseSshAddress(std::string_view field);

// The optional target entries of the settings file, as read and trimmed; empty means the default.
struct TargetSettings {
  std::string nasip;
  std::string nasport;
  std::string nasscheme;
  std::string localport;
};

// The tunnel's far and near ends and how the browser reaches them.
struct TunnelTarget {
  std::string nas_host;  // IPv6 without brackets
  unsigned short nas_port = 0;
  std::string scheme;  // "http" or "https"
  unsigned short local_port = 0;
};

// The target with every empty entry at its default. Throws Failure naming the entry and its
// value when one is not valid.
TunnelTarget ParseTarget(const TargetSettings& settings);

// The default target: 9999 to 192.168.42.2:80 over http.
TunnelTarget DefaultTarget();

// The port in `text`, a decimal number from 1 to 65535 without sign or blanks; 0 otherwise.
unsigned short ParsePort(std::string_view text);

// True for an IPv6 address as written without brackets (it holds a colon).
bool IsIpv6(std::string_view host);

// "host:port", with an IPv6 host in brackets.
std::string HostAndPort(const std::string& host, unsigned short port);

}  // namespace kestrune
